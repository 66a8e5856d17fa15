#!/usr/bin/env bash
# Takes a core of diskwarden at its exit_group after a successful get-key against baosim over
# TLS, and looks in it for the secret ID, the login token and the key text. Reports only
# whether each kind was found, never a secret. Usage: core_secrets_test.sh <build directory>.
# Exits 77, the skip status, when gdb is missing or may not trace a process here.
set -u

build=$(cd "$1" && pwd)
tool=$build/cmd/diskwarden
export DW_BAOSIM=$build/tools/baosim/baosim
# shellcheck source=SCRIPTDIR/../../lib/check.sh
. "$(dirname "$0")/../../lib/check.sh"
need gdb
gdb -nx -batch -ex run --args /bin/true >/dev/null 2>&1 || skip "this process may not trace others (ptrace)"

dw_scratch || exit 1
work=$DW_SCRATCH
dw_baosim_start "$work" || exit 1

# The core of one run, taken when the process asks the kernel to end it; its standard output
# (the key text) goes to a file that is never shown.
VAULT_DMCRYPT_CONF=$DW_CONF gdb -nx -batch \
  -ex 'set pagination off' -ex 'catch syscall exit_group' \
  -ex "run get-key -n data0 >'$work/key.out' 2>'$work/key.err'" \
  -ex "gcore $work/core" -ex 'kill' "$tool" >"$work/gdb.log" 2>&1
if [ ! -s "$work/core" ]; then
  echo "no core was written; gdb said:" >&2
  grep -v -i -e token -e secret "$work/gdb.log" >&2
  exit 1
fi
if [ ! -s "$work/key.out" ]; then
  echo "get-key printed no key; its standard error:" >&2
  cat "$work/key.err" >&2
  exit 1
fi

# The three kinds, one pattern file each (mode 0600 inside the work directory).
(
  umask 077
  sed -n 's/^app_role_secret_id = "\(.*\)"$/\1/p' "$DW_CONF" >"$work/secret_id"
  dw_baosim_admin GET requests |
    grep -o '"x-vault-token":\["[^"]*"' | sed 's/.*\["//; s/"$//' | sort -u >"$work/token"
  cp "$work/key.out" "$work/key"
  echo >>"$work/key"
)

for kind in secret_id token key; do
  if [ ! -s "$work/$kind" ]; then
    fail "no $kind to look for"
    continue
  fi
  check "copies of the $kind in the core" 0 \
    "$(LC_ALL=C grep -a -o -F -f "$work/$kind" "$work/core" | wc -l)"
done
checks_done core-secrets
