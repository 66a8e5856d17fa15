#!/usr/bin/env bash
# The VM suite's own ties, checked without booting: the case table (scripts/vm-test.sh --list)
# against the lists in the README and the key unit's manual and against the case functions, and
# the result keys the guest writes against those the host reads and the guest's list of them.
# Usage: suite_test.sh
set -u
export LC_ALL=C
# shellcheck source=SCRIPTDIR/../lib/check.sh
. "$(dirname "$0")/../lib/check.sh"
cd "$DW_SOURCE_DIR" || exit 1

table=$(bash scripts/vm-test.sh --list)
# between the two marker lines of FILE
region() { sed -n "/^$2\$/,/^$3\$/p" "$1" | sed '1d;$d'; }

check "the README lists the cases of the table" \
  "$(printf '| case | system | minutes | what it proves |\n|---|---|---|---|\n' &&
    awk -F'\t' '{ printf "| `%s` | %s | %s | %s |\n", $1, $2, $3, $4 }' <<<"$table")" \
  "$(region README.md '<!-- vm cases -->' '<!-- \/vm cases -->')"
check "the key unit's manual lists the cases of the table" \
  "$(awk -F'\t' '{ printf "- *%s* (%s, about %s min): %s\n", $1, $2, $3, $4 }' <<<"$table")" \
  "$(region 'man/diskwarden-key@.service.8.scd' '; vm cases' '; \/vm cases')"
check "each case has its function, and each function its case" \
  "$(cut -f1 <<<"$table" | tr - _ | sort)" \
  "$(sed -n 's/^case_\([a-z_]*\)() {$/\1/p' tests/vm/cases.sh | sort)"

host=(scripts/vm-test.sh tests/vm/boot.sh tests/vm/cases.sh)
guest=tests/vm/guest/dw-vmtest
keys=$(grep -o 'res "[a-z_0-9]*=' "$guest" | sed 's/res "//; s/=$//' | sort -u)
check "the guest's list of result keys is what it writes" \
  "$(sed -n '/^# The result:/,/^# shellcheck/s/^#   \([a-z_0-9]*\) .*/\1/p' "$guest" | sort)" "$keys"
check "the host reads each key the guest writes, and no other" "$keys" \
  "$(grep -ho 'result "[^"]*" [a-z_0-9]*\|result [a-z0-9$-]* [a-z_0-9]*' "${host[@]}" |
    awk '{ print $3 }' | sort -u)"
# each section the host reads, the guest writes
written=$(grep -o 'section "[^"]*"\|res "--- [^"]*"' "$guest" | sed 's/^section "//; s/^res "--- //; s/"$//' | sort -u)
read=$(grep -ho 'section [^ ]* \("[^"]*"\|[a-z-]*\)' "${host[@]}" | sed 's/^section [^ ]* //' | tr -d '"' | grep . | sort -u)
check "each section the host reads is written by the guest" "" \
  "$(comm -13 <(printf '%s\n' "$written" | sort -u) <(printf '%s\n' "$read" | sort -u))"

checks_done vm_suite
