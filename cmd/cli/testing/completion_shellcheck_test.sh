#!/usr/bin/env bash
# The bash completion script, as the build embeds it, is shellcheck clean. Two checks are off:
# SC2034 (`prev` is filled by the completion helpers' calling convention, not read) and SC2088
# (the "~" compared is the typed word, deliberately unexpanded). Skipped (exit 77) when the
# linter is missing.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v shellcheck >/dev/null; then
  echo "SKIPPED: shellcheck is missing"
  exit 77
fi
shellcheck -s bash -e SC2034,SC2088 "$here/../completion/diskwarden.bash" &&
  shellcheck "$here/completion_shellcheck_test.sh"
