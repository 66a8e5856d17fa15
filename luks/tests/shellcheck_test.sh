#!/usr/bin/env bash
# diskwarden-luks and its tests are shellcheck clean. Exits 77 (skipped) without shellcheck.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v shellcheck >/dev/null; then
    echo "SKIPPED: shellcheck is missing"
    exit 77
fi
cd "$here" && shellcheck -x ../diskwarden-luks luks_test.sh shellcheck_test.sh
