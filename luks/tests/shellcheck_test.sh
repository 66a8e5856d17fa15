#!/usr/bin/env bash
# The tests of diskwarden-luks are shellcheck clean. Exits 77 (skipped) without shellcheck.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v shellcheck >/dev/null; then
  echo "SKIPPED: shellcheck is missing"
  exit 77
fi
cd "$here" && shellcheck -x luks_test.sh shellcheck_test.sh
