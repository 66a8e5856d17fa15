#!/usr/bin/env bash
# Installs what is needed, builds a preset and runs every test.
#   scripts/test.sh          the normal build
#   scripts/test.sh asan     the same tests with AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
bash scripts/install-deps.sh
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake --preset "$preset" -DDW_WERROR="$werror" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j "$(nproc)"
