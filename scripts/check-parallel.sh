#!/usr/bin/env bash
# Checks that every parallel loop goes through core's parallel layer: an
# OpenMP pragma may stand only in applications/core/tasks/parallel.cpp, the
# layer's own backend. Loops elsewhere call parallelFor, parallelRegion,
# parallelSections or parallelForOnShares with the team their caller hands
# them, so that they share the machine and ThreadSanitizer sees them on
# several threads.
#
#   bash scripts/check-parallel.sh [ROOT]    check the tree at ROOT (default:
#                                            the repository holding this script)
#   bash scripts/check-parallel.sh --self-test
#                                            plant pragmas in a temporary tree
#                                            and confirm each is reported
#
# Exits 0 when no pragma stands outside the layer; otherwise prints one
# "file:line: ..." message per pragma and exits 1.
set -euo pipefail

# The layer's backend, the one file that may open OpenMP regions.
layer=applications/core/tasks/parallel.cpp

# Files whose regions have not moved onto the layer yet; each entry goes
# when its file moves (the check refuses an entry whose file has no pragma
# left). Every region has moved: the list stays empty, and nothing is added
# to it (the self-test plants an entry of its own).
waiting() {
    cat <<'EOF'
EOF
}

check_tree() {
    local root=$1
    local waitingText=${2-$(waiting)}
    (
        cd "$root"
        local dirs=()
        for d in platform applications libraries tools; do
            [[ -d $d ]] && dirs+=("$d")
        done
        [[ ${#dirs[@]} -eq 0 ]] && exit 0
        grep -rnE \
            --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.inl' --include='*.cu' \
            '^[[:space:]]*#[[:space:]]*pragma[[:space:]]+omp\b' "${dirs[@]}" || true
    ) | awk -v layer="$layer" -v waitingText="$waitingText" '
        BEGIN {
            n = split(waitingText, lines, "\n")
            for (i = 1; i <= n; i++) if (lines[i] != "") waiting[lines[i]] = 1
            bad = 0
        }
        {
            file = $0; sub(/:.*/, "", file)
            rest = substr($0, length(file) + 2)
            line = rest; sub(/:.*/, "", line)
            if (file in waiting) seen[file] = 1
            if (file == layer || (file in waiting)) next
            printf "%s:%s: an OpenMP pragma outside the parallel layer; call parallelFor (applications/core/tasks/parallel.h) with the team the caller hands\n", file, line
            bad = 1
        }
        END {
            for (file in waiting)
                if (!(file in seen)) {
                    printf "%s: listed as waiting but opens no OpenMP region; take it off the list\n", file
                    bad = 1
                }
            exit bad
        }'
}

source "$(dirname "${BASH_SOURCE[0]}")/self-test-support.sh"

self_test() {
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    local failures=0
    local good=$tmp/good
    plant "$good" "$layer" $'#include "applications/core/tasks/parallel.h"\n#pragma omp parallel\n{}'
    plant "$good" applications/mesh/smoothing/smooth.cpp $'// #pragma omp parallel for (a comment)\nint x;'
    plant "$good" applications/mvs/fusion/waiting.cpp $'#pragma omp parallel for\nint y;'
    if ! out=$(check_tree "$good" "applications/mvs/fusion/waiting.cpp"); then
        echo "self-test: the clean tree was refused:"
        echo "$out"
        failures=$((failures + 1))
    fi

    if check_tree "$good" $'applications/mvs/fusion/waiting.cpp\napplications/mvs/fusion/moved.cpp' >/dev/null; then
        echo "self-test: a waiting entry without a pragma was not refused"
        failures=$((failures + 1))
    fi

    local cases=(
        "applications/texturing/records/part.cpp|#pragma omp parallel for schedule(dynamic)"
        "applications/mesh/selection/select.cpp|  #  pragma omp critical"
        "libraries/devodedozovore/cutter.cpp|#pragma omp parallel num_threads(2)"
        "applications/core/geometry/order.h|#pragma omp for"
        "platform/cuda/benchmarks/launch.cpp|#pragma omp parallel"
    )
    local entry file text out status
    for entry in "${cases[@]}"; do
        file=${entry%%|*}
        text=${entry#*|}
        rm -rf "$tmp/bad"
        cp -r "$good" "$tmp/bad"
        plant "$tmp/bad" "$file" $'// planted\n'"$text"
        status=0
        out=$(check_tree "$tmp/bad" "applications/mvs/fusion/waiting.cpp") || status=$?
        refused_once "$status" "$out" "$file" "\"$text\" in $file" || failures=$((failures + 1))
    done
    finish_self_test "$failures" "${#cases[@]} planted pragmas refused, the clean tree accepted"
}

if [[ ${1:-} == --self-test ]]; then
    self_test
    exit $?
fi

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
if out=$(check_tree "$root"); then
    echo "parallel layer: ok"
else
    echo "$out"
    echo "parallel layer: $(wc -l <<<"$out") pragma(s) outside the layer"
    exit 1
fi
