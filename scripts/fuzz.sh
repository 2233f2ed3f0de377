#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them within a bounded
# total time, shared evenly (at least 5 s each):
# scripts/fuzz.sh [TOTAL_SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-240}
CC=clang CXX=clang++ bash scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=Debug \
    -DVELDMARK_BUILD_FUZZERS=ON -DVELDMARK_BUILD_TESTS=OFF -DVELDMARK_SANITIZE=address,undefined
shopt -s nullglob
targets=()
for target in build-fuzz/fuzz/*; do
    [ -f "$target" ] && [ -x "$target" ] && targets+=("$target")
done
((${#targets[@]})) || exit 0
seconds=$((total / ${#targets[@]}))
((seconds >= 5)) || seconds=5
status=0
for target in "${targets[@]}"; do
    name=$(basename "$target")
    corpus="build-fuzz/corpus/$name"
    mkdir -p "$corpus"
    log="build-fuzz/$name.log"
    if "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
        -artifact_prefix="build-fuzz/$name-" "$corpus" >"$log" 2>&1; then
        echo "fuzz $name: ${seconds}s, no failure ($(grep -c . "$log") log lines)"
    else
        echo "fuzz $name: FAILED"
        tail -n 60 "$log"
        status=1
    fi
done
exit $status
