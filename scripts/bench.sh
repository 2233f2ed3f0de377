#!/usr/bin/env bash
# Runs the project's benchmarks, section by section.
#
#   bash scripts/bench.sh [depth] [--build DIR] [--jobs N]
#
# Sections:
#   depth  the CUDA-shaped layer's launch and texture-read costs against
#          plain loops on the same workers (kernel_launch_benchmark), the
#          depth-map kernels family by family and the estimation of one view
#          (depth_kernels_benchmark, pixels per second) and the tiled
#          estimation of the tests' plane scene (tiled_depth_benchmark).
#
# The benchmarks are built with -DVELDMARK_BUILD_BENCHMARKS=ON in DIR
# (default build-bench, RelWithDebInfo like the test build) with N jobs
# (default 4). The machine's load is printed before each benchmark: other
# work on the machine changes the figures, so compare builds side by side,
# in the same minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
jobs=4
sections=()
while (($#)); do
    case $1 in
    --build) build=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h | --help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
    *) sections+=("$1"); shift ;;
    esac
done
((${#sections[@]})) || sections=(depth)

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

for section in "${sections[@]}"; do
    case $section in
    depth) depth_benchmarks ;;
    *) echo "bench.sh: unknown section $section" >&2; exit 2 ;;
    esac
done
