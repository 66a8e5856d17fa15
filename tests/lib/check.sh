# The shell test kit: whole-text checks that print one line each and count failures, skipping, and
# (from baosim.sh, sourced here) clean-up at exit, scratch directories and baosim. Every shell
# test sources it from bash; it sets no shell options and works under set -euo pipefail.
#
#   check LABEL EXPECTED ACTUAL   prints "ok: LABEL"; or "FAIL: LABEL", the diff of the two texts
#                                 (indented) and counts one more in `failures`
#   check_run LABEL COMMAND...    "ok: LABEL" when COMMAND (its output hidden) succeeds, else
#                                 "FAIL: LABEL" and one more failure
#   fail MESSAGE                  prints "FAIL: MESSAGE" and counts one more failure
#   checks_done NAME              the script's last command: prints "NAME: <n> check(s) failed"
#                                 and returns 1 when any failed, else "NAME: all checks passed"
#                                 and 0, so the script's status tells
#   skip REASON                   prints "SKIPPED: REASON" and exits 77, CTest's skip status (the
#                                 tests' SKIP_RETURN_CODE)
#   need PROGRAM...               skips unless every PROGRAM is on PATH
#   need_root                     skips unless run as root
#
# DW_SOURCE_DIR is the tree's root. Key texts and other secrets never go into a check's texts:
# compare them inside the shell and check the outcome.
# shellcheck shell=bash disable=SC2034  # DW_SOURCE_DIR is for the caller
DW_SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=SCRIPTDIR/baosim.sh
. "$DW_SOURCE_DIR/tests/lib/baosim.sh"
failures=0

check() { # label expected actual
  if [[ $2 == "$3" ]]; then
    echo "ok: $1"
    return
  fi
  echo "FAIL: $1"
  diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' || true
  failures=$((failures + 1))
}

check_run() { # label command...
  if "${@:2}" >/dev/null 2>&1; then
    echo "ok: $1"
    return
  fi
  fail "$1"
}

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

checks_done() { # name
  if ((failures > 0)); then
    echo "$1: $failures check(s) failed"
    return 1
  fi
  echo "$1: all checks passed"
}

skip() {
  echo "SKIPPED: $*"
  exit 77
}

need() {
  local program
  for program in "$@"; do
    command -v "$program" >/dev/null ||
      skip "$program is missing (bash scripts/install-deps.sh installs it)"
  done
}

need_root() { [ "$(id -u)" -eq 0 ] || skip "needs root (run as root, as CI does)"; }
