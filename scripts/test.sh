#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite: in a plain
# build, the fuzz targets for a bounded time, the threaded parts under
# ThreadSanitizer, and everything again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 600

bash scripts/fuzz.sh "${VELDMARK_FUZZ_SECONDS:-240}"

# The threaded machinery (task queues, pools, the application context) once
# more under ThreadSanitizer.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDMARK_SANITIZE=thread >/dev/null
cmake --build build-tsan --parallel "$jobs" --target core_tasks_tests core_pools_tests app_context_tests app_members_tests imaging_diskcache_tests app_settings_tests app_services_tests
ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" --timeout 600 \
    -R 'Context|Executor|CommandGroup|WorkerPool|Residency|JobQueue|^DiskCache|^NewScene' -E '^Vmprobe'

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVELDMARK_SANITIZE=address,undefined
ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --timeout 900
