#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main program.
# Arguments are passed to Veldmark (default: -help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
if [ $# -eq 0 ]; then
    set -- -help
fi
exec build/bin/Veldmark "$@"
