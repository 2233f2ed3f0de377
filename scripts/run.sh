#!/usr/bin/env bash
# Installs what is needed, builds the programs (not the tests), and runs
# Veldmark. Arguments are passed to Veldmark (default: -help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Compiler results are shared between clones in other folders.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELDMARK_BUILD_TESTS=OFF >/dev/null
cmake --build build --target Veldmark --parallel "$(nproc)"
if [ $# -eq 0 ]; then
    set -- -help
fi
exec build/bin/Veldmark "$@"
