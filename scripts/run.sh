#!/usr/bin/env bash
# Installs what is needed and builds the programs (not the tests). Without
# arguments it then runs the pipeline on the generated sample scene
# (scripts/run-sample.sh) and says where the result is; with arguments it
# runs Veldmark with them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Compiler results are shared between clones in other folders.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELDMARK_BUILD_TESTS=OFF >/dev/null
cmake --build build --target Veldmark vmsample --parallel "$(nproc)"
if [ $# -eq 0 ]; then
    exec bash scripts/run-sample.sh
fi
exec build/bin/Veldmark "$@"
