#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them side by side, at
# most one per processor, within a bounded total time:
# scripts/fuzz.sh [TOTAL_SECONDS]
#
# Each target starts from its checked-in seeds (fuzz-corpus/<target>/),
# copied into its working corpus (build-fuzz/corpus/<target>/) so that the
# seeds themselves are never written to. A target without seeds fails the
# run. The targets are spread over rounds of at most nproc; each round gets
# an equal share of the total (at least 5 s). Failures print the tail of the
# target's log and make the script exit non-zero once every target has run.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-240}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DVELDMARK_BUILD_FUZZERS=ON -DVELDMARK_BUILD_TESTS=OFF -DVELDMARK_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target vm_fuzzers
shopt -s nullglob
targets=()
for target in build-fuzz/fuzz/*; do
    [ -f "$target" ] && [ -x "$target" ] && targets+=("$target")
done
((${#targets[@]})) || exit 0

slots=$(nproc)
((slots <= ${#targets[@]})) || slots=${#targets[@]}
rounds=$(((${#targets[@]} + slots - 1) / slots))
seconds=$((total / rounds))
((seconds >= 5)) || seconds=5
echo "fuzz: ${#targets[@]} targets, $slots at a time, ${seconds}s each"

# One target: its seeds into the working corpus, then the fuzzer. A single
# input running longer than 60 s counts as a hang.
run_target() {
    local target=$1 name seeds corpus log
    name=$(basename "$target")
    seeds="fuzz-corpus/$name"
    corpus="build-fuzz/corpus/$name"
    log="build-fuzz/$name.log"
    rm -f "build-fuzz/$name.status"
    if [ ! -d "$seeds" ] || [ -z "$(ls -A "$seeds")" ]; then
        echo "no seed corpus: add a few small inputs to $seeds/" >"$log"
        echo 1 >"build-fuzz/$name.status"
        return
    fi
    mkdir -p "$corpus"
    cp -n "$seeds"/* "$corpus"/
    local status=0
    "$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
        -artifact_prefix="build-fuzz/$name-" "$corpus" >"$log" 2>&1 || status=$?
    echo "$status" >"build-fuzz/$name.status"
}

running=0
for target in "${targets[@]}"; do
    if ((running >= slots)); then
        wait -n || true
        running=$((running - 1))
    fi
    run_target "$target" &
    running=$((running + 1))
done
wait

status=0
for target in "${targets[@]}"; do
    name=$(basename "$target")
    log="build-fuzz/$name.log"
    if [ "$(cat "build-fuzz/$name.status" 2>/dev/null)" = 0 ]; then
        echo "fuzz $name: no failure ($(find "build-fuzz/corpus/$name" -type f | wc -l) corpus files)"
    else
        echo "fuzz $name: FAILED"
        tail -n 60 "$log"
        status=1
    fi
done
exit $status
