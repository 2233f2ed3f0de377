#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite: in a plain
# build, the fuzz targets for a bounded time, and again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 600

bash scripts/fuzz.sh "${VELDMARK_FUZZ_SECONDS:-240}"

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVELDMARK_SANITIZE=address,undefined
ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --timeout 900
