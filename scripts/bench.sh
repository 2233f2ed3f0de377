#!/usr/bin/env bash
# Alignment timing: runs `vmprobe align DIR --same-camera --times` several
# times on each photograph set and prints, per set, a table of the stage
# times and of the whole run's wall time with their minimum, median and
# maximum over the runs, and the spread of the wall time (max / min).
#
#   bash scripts/bench.sh [--runs N] [--probe PATH] [--data DIR] [SET...]
#
# SET names a folder under DIR (default: Herz-Jesus-P8 fountain-P11; DIR
# defaults to ../shared/data from the project root); a set whose images
# folder is missing is skipped with a note. The probe defaults to
# build/bin/vmprobe. OMP_WAIT_POLICY and OMP_NUM_THREADS are passed on as
# they are set (unset: the program's own choice). The machine's load is
# printed before each set, since other work on the machine changes the
# figures.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
probe=build/bin/vmprobe
data=../shared/data
sets=()
while (($#)); do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --probe) probe=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
    *) sets+=("$1"); shift ;;
    esac
done
((${#sets[@]})) || sets=(Herz-Jesus-P8 fountain-P11)
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "bench.sh: --runs needs a positive count" >&2; exit 2; }
[ -x "$probe" ] || { echo "bench.sh: $probe missing: build vmprobe first" >&2; exit 1; }
command -v python3 >/dev/null || { echo "bench.sh: python3 missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for set in "${sets[@]}"; do
    images="$data/$set/images"
    if [ ! -d "$images" ]; then
        echo "== $set: $images not found, skipped"
        continue
    fi
    echo "== $set: $runs runs of vmprobe align --same-camera --times ($(uptime | sed 's/.*load/load/'))"
    : >"$work/$set.times"
    for ((run = 1; run <= runs; run++)); do
        start=$(date +%s.%N)
        if ! "$probe" align "$images" --same-camera --times >"$work/out" 2>"$work/err"; then
            echo "run $run failed:"
            tail -3 "$work/err"
            continue
        fi
        end=$(date +%s.%N)
        cameras=$(grep -cvE '^(stage|message) ' "$work/out" || true)
        wall=$(python3 -c "print(f'{$end - $start:.3f}')")
        echo "run $run: ${wall} s, $cameras cameras"
        { grep '^stage ' "$work/out" | sed "s/^stage /$run /"; echo "$run wall $wall"; } >>"$work/$set.times"
    done
    python3 - "$work/$set.times" <<'EOF'
import statistics
import sys

order, values = [], {}
for line in open(sys.argv[1]):
    run, name, seconds = line.split()
    if name not in values:
        order.append(name)
        values[name] = []
    values[name].append(float(seconds))
if not values:
    print("no run finished")
    sys.exit(0)
order = [n for n in order if n != "wall"] + ["stages-sum", "wall"]
runs = len(values["wall"])
sums = [0.0] * runs
for name in order[:-2]:
    for i, v in enumerate(values[name][:runs]):
        sums[i] += v
values["stages-sum"] = sums
print("%-18s %9s %9s %9s" % ("stage", "min", "median", "max"))
for name in order:
    v = values[name]
    print("%-18s %9.3f %9.3f %9.3f" % (name, min(v), statistics.median(v), max(v)))
w = values["wall"]
print("wall max/min %.2f over %d runs; stages sum / wall %.2f (median)" % (
    max(w) / min(w), runs, statistics.median(s / t for s, t in zip(sums, w))))
EOF
done
