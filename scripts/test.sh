#!/usr/bin/env bash
# Installs what is needed, builds the normal preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake --preset default -DDW_WERROR="$werror" >/dev/null
cmake --build --preset default
ctest --preset default -j "$(nproc)"
