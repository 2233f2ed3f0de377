#!/usr/bin/env bash
# Runs the project's benchmarks, section by section.
#
#   bash scripts/bench.sh [SECTION...] [--build DIR] [--jobs N]
#                         [--runs N] [--probe PATH] [--data DIR] [--set SET]...
#                         [--cores N] [--cpus LIST] [--factor F] [--keep-cache]
#
# Sections (default: both):
#   depth  the CUDA-shaped layer's launch and texture-read costs against
#          plain loops on the same workers (kernel_launch_benchmark), the
#          depth-map kernels family by family and the estimation of one view
#          (depth_kernels_benchmark, pixels per second) and the tiled
#          estimation of the tests' plane scene (tiled_depth_benchmark).
#          They are built with -DVELDMARK_BUILD_BENCHMARKS=ON in DIR (default
#          build-bench, RelWithDebInfo like the test build) with N jobs
#          (default 4).
#   bundle the rig camera blocks per observation by mount-chain length
#          (rig_kernels_benchmark), built as the depth section's targets.
#   mesh   a part's meshing: the block tetrahedralisation of random points
#          (block_tetrahedralisation_benchmark), the maximum-flow cut of
#          such a tetrahedralisation with noisy votes (graph_cut_benchmark),
#          the set of image-triangle centroids (point_hash_set_benchmark),
#          the edge use counts of a merged part group
#          (edge_use_counts_benchmark) and the sample collection of a scene
#          of many leaves on eight workers, stage by stage
#          (sample_collector_benchmark), built as the depth section's targets.
#   ui     the tree control's paint and hit test over lists of 10, 1,000
#          and 100,000 rows at their top and bottom
#          (tree_control_benchmark), built as the depth section's targets.
#   align  alignment timing: `vmprobe align DIR --same-camera --times` run
#          N times (default 5) on each photograph set, and per set a table
#          of the stage times and of the whole run's wall time with their
#          minimum, median and maximum over the runs, and the spread of the
#          wall time (max / min). --set names a folder under DIR (default:
#          Herz-Jesus-P8 and fountain-P11; DIR defaults to ../shared/data
#          from the project root); a set whose images folder is missing is
#          skipped with a note. The probe defaults to build/bin/vmprobe.
#          OMP_WAIT_POLICY and OMP_NUM_THREADS are passed on as they are set
#          (unset: the program's own choice).
#   model  the whole model calculation of fountain-P11 (under DIR) at 1536 x
#          1024 (--factor F scales the 3072 x 2048 photographs down by F,
#          default 2): all 11 photographs with the ground-truth cameras and
#          SIFT tie points triangulated with them, half of them held out.
#          `vmprobe model-calc --mode 0 --colour full` runs once under
#          /usr/bin/time -v, pinned by taskset to --cores N processors
#          (default 8: processors 0 to N-1; --cpus LIST names others) with
#          OMP_NUM_THREADS=N. It prints the wall and processor seconds, the
#          load and the peak memory, each phase's time, and the held-out
#          points within 3 footprints of the mesh, their median distance and
#          the median colour difference against the photographs. The scene is
#          kept in build/bench/model; --keep-cache keeps the depth maps of the
#          last run there, so that only the stages after them run again.
#          Skipped with a note without the data.
#
# The machine's load is printed before each benchmark and set: other work on
# the machine changes the figures, so compare builds side by side, in the
# same minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
jobs=4
runs=5
probe=build/bin/vmprobe
data=../shared/data
sections=()
sets=()
cores=8
cpus=""
factor=2
keep_cache=()
while (($#)); do
    case $1 in
    --build) build=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --probe) probe=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --set) sets+=("$2"); shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --factor) factor=$2; shift 2 ;;
    --keep-cache) keep_cache=(--keep-cache); shift ;;
    -h | --help) sed -n '2,57p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
    *) sections+=("$1"); shift ;;
    esac
done
((${#sections[@]})) || sections=(depth align)
((${#sets[@]})) || sets=(Herz-Jesus-P8 fountain-P11)

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# configure_benchmarks: the benchmark build tree, configured once.
configure_benchmarks() {
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDMARK_BUILD_TESTS=ON \
        -DVELDMARK_BUILD_BENCHMARKS=ON >/dev/null
}

# run_benchmark TARGET [benchmark options...]: builds and runs one target.
run_benchmark() {
    local target=$1
    shift
    cmake --build "$build" --parallel "$jobs" --target "$target" >/dev/null
    local binary
    binary=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
    [ -n "$binary" ] || { echo "bench.sh: $target not built" >&2; return 1; }
    echo "=== $target ($(uptime | sed 's/.*load average/load average/'))"
    "$binary" "$@"
}

# --- Section: depth-map kernels and the CUDA-shaped layer's backend.
depth_benchmarks() {
    configure_benchmarks
    run_benchmark kernel_launch_benchmark
    run_benchmark depth_kernels_benchmark
    run_benchmark tiled_depth_benchmark
}

# --- Section: bundle-adjustment kernels.
bundle_benchmarks() {
    configure_benchmarks
    run_benchmark rig_kernels_benchmark
}

# --- Section: a part's meshing.
mesh_benchmarks() {
    configure_benchmarks
    run_benchmark block_tetrahedralisation_benchmark
    run_benchmark graph_cut_benchmark
    run_benchmark point_hash_set_benchmark
    run_benchmark edge_use_counts_benchmark
    run_benchmark sample_collector_benchmark
}

# --- Section: the window's controls.
ui_benchmarks() {
    configure_benchmarks
    run_benchmark tree_control_benchmark
}

# --- Section: alignment stage times over repeated runs.
align_benchmarks() {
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
}

# --- Section: the whole model calculation of fountain-P11.
model_benchmarks() {
    [[ $cores =~ ^[1-9][0-9]*$ ]] || { echo "bench.sh: --cores needs a positive count" >&2; exit 2; }
    [[ $factor =~ ^[1-9][0-9]*$ ]] || { echo "bench.sh: --factor needs a positive integer" >&2; exit 2; }
    [ -x "$probe" ] || { echo "bench.sh: $probe missing: build vmprobe first" >&2; exit 1; }
    [ -x /usr/bin/time ] || { echo "bench.sh: /usr/bin/time missing (Debian's time package)" >&2; exit 1; }
    [ -n "$cpus" ] || cpus="0-$((cores - 1))"
    echo "== model: fountain-P11 at factor $factor on processors $cpus ($(uptime | sed 's/.*load/load/'))"
    /usr/bin/python3 tools/vmprobe/tests/bench_model_fountain.py "$probe" build/bench/model "$data" \
        --factor "$factor" --cpus "$cpus" "${keep_cache[@]}"
}

for section in "${sections[@]}"; do
    case $section in
    depth) depth_benchmarks ;;
    bundle) bundle_benchmarks ;;
    mesh) mesh_benchmarks ;;
    ui) ui_benchmarks ;;
    align) align_benchmarks ;;
    model) model_benchmarks ;;
    *) echo "bench.sh: unknown section $section" >&2; exit 2 ;;
    esac
done
