# Whole-text checks for shell tests: each check prints one line, a failure shows the difference,
# and the script ends with a status that says whether any failed. Source it from bash; it sets no
# shell options and works under set -euo pipefail.
#
#   check LABEL EXPECTED ACTUAL   prints "ok: LABEL"; or "FAIL: LABEL", the diff of the two texts
#                                 (indented) and counts one more in `failures`
#   checks_done NAME              the script's last command: prints "NAME: <n> check(s) failed"
#                                 and returns 1 when any failed, else "NAME: all checks passed"
#                                 and 0, so the script's status tells
#
# shellcheck shell=bash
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

checks_done() { # name
  if ((failures > 0)); then
    echo "$1: $failures check(s) failed"
    return 1
  fi
  echo "$1: all checks passed"
}
