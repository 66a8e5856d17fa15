#!/usr/bin/env bash
# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake --preset asan -DDW_WERROR="$werror" >/dev/null
cmake --build --preset asan
ctest --preset asan -j "$(nproc)"
