#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite: in a plain
# build, the fuzz targets for a bounded time from their seeds, everything
# again under ThreadSanitizer, and everything again under AddressSanitizer
# and UndefinedBehaviorSanitizer. Each stage prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
started=$SECONDS

# Compiler results are shared between clones in other folders: paths under
# the checkout are hashed relative to it and the build folder is not hashed.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
times=()

# The tests run with the wait policy the programs choose for themselves
# (applications/core/tasks/program_start.h), as users' runs do.

# stage NAME COMMAND...: runs the command and records its time; a failure
# ends the run with the times so far.
stage() {
    local name=$1 begin=$SECONDS status=0
    shift
    echo "=== stage $name"
    "$@" || status=$?
    times+=("$(printf '%-12s %5ds' "$name" $((SECONDS - begin)))")
    echo "=== stage $name: $((SECONDS - begin))s$( ((status == 0)) || echo ", FAILED ($status)")"
    if ((status != 0)); then
        summary
        exit "$status"
    fi
}

summary() {
    echo "=== stage times"
    printf '%s\n' "${times[@]}"
    echo "total        $((SECONDS - started))s"
}

# In CI a tree whose stage passed is removed before the next one builds, so
# the run needs room for about two trees at a time, not all four; on a
# developer's machine every tree stays.
free_tree() {
    if [[ "${CI:-}" == true ]]; then
        rm -rf "$1"
    fi
}

# run_ctest DIR TIMEOUT [ctest options...]
run_ctest() {
    local dir=$1 timeout=$2
    shift 2
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout "$timeout" "$@"
}

# A sanitizer tree: the whole tree built and tested. Its code carries line
# tables only (-g1): reports still name files and lines, and the trees build
# and link much faster than with full debug information.
# sanitized DIR TIMEOUT "CTEST OPTIONS" [cmake options...]
sanitized() {
    local dir=$1 timeout=$2 selection=$3
    shift 3
    # shellcheck disable=SC2086
    bash scripts/build.sh "$dir" "$@" && run_ctest "$dir" "$timeout" $selection
}

stage install bash scripts/install-deps.sh
stage build bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDMARK_BUILD_TESTS=ON
stage ctest run_ctest build 600 -LE gui
# The real main window, one check at a time, under one X server. Without
# -noreset the server starts over whenever its last client leaves, and a
# window opening in that moment finds no display.
stage gui xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" \
    ctest --test-dir build --output-on-failure --timeout 600 -L gui
stage fuzz bash scripts/fuzz.sh "${VELDMARK_FUZZ_SECONDS:-180}"
free_tree build-fuzz

# Lock-order reports show both stacks. The outside checks (label "outside")
# run the probe's mostly single-threaded numerics from scripts; the plain and
# ASan stages run them, this stage leaves them out. The sanitizer stages
# run the renderer's and the widgets' tiers; the whole window (label "gui")
# runs in the plain build only.
# Qt's uninstrumented thread pool is suppressed (scripts/tsan-suppressions.txt).
export TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
stage tsan sanitized build-tsan 900 "-LE outside|gui" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DVELDMARK_SANITIZE=thread
free_tree build-tsan

# Debug keeps the assertions; -O1 makes the instrumented code run several
# times faster than -O0 while keeping usable stack traces. The checks that
# run the whole depth-map stage or sample fusion over a scene (label "heavy")
# are left out: their code runs here in the unit tests and fuzz targets.
stage asan sanitized build-asan 900 "-LE heavy|gui" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" \
    -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DVELDMARK_SANITIZE=address,undefined
summary
