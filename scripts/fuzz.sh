#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time:
# scripts/fuzz.sh [SECONDS_PER_TARGET]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
CC=clang CXX=clang++ bash scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=Debug \
    -DVELDMARK_BUILD_FUZZERS=ON -DVELDMARK_BUILD_TESTS=OFF -DVELDMARK_SANITIZE=address,undefined
shopt -s nullglob
status=0
for target in build-fuzz/fuzz/*; do
    [ -f "$target" ] && [ -x "$target" ] || continue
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
