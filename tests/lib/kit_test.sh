#!/usr/bin/env bash
# The shell test kit itself: each case runs a small script that sources tests/lib/check.sh in a
# fresh bash and compares everything it printed and its status; then baosim started through the
# kit is stopped and its directory removed when the script exits, and the certificates are
# P-256 of the shape tests/support/certificates.cpp makes. Usage: kit_test.sh BUILD_DIR
set -u
export DW_BUILD_DIR=${1:?usage: kit_test.sh BUILD_DIR}
# shellcheck source=SCRIPTDIR/check.sh
. "$(dirname "$0")/check.sh"
need openssl curl
dw_scratch || exit 1
work=$DW_SCRATCH

# kit SCRIPT: what SCRIPT printed (standard output and error) with the kit sourced, then its status
kit() {
  bash -c ". '$DW_SOURCE_DIR/tests/lib/check.sh'
$1" 2>&1
  echo "status $?"
}

# label | script (no "|" in it) | everything it prints, then its status
cases=(
  "actions run at exit, the last added first, each once|
dw_on_exit 'echo one'
dw_on_exit 'echo two'
dw_on_exit 'echo one'
echo body|body
two
one
status 0"
  "a trap set before is kept and runs after the actions added later|
trap 'echo caller' EXIT
dw_on_exit 'echo kit'|kit
caller
status 0"
  "a trap set after the actions runs before them once one more is added|
dw_on_exit 'echo first'
trap 'echo caller' EXIT
dw_on_exit 'echo last'|last
caller
first
status 0"
  "a failing action does not stop the others, under set -e too|
set -e
dw_on_exit 'echo runs'
dw_on_exit false
dw_on_exit 'echo first; false'
false
echo not reached|first
runs
status 1"
  "the script's status stays what it was|
dw_on_exit 'true'
exit 3|status 3"
  "a subshell runs its own actions, not its parent's|
dw_on_exit 'echo parent'
(dw_on_exit 'echo child')
echo after|child
after
parent
status 0"
  "a scratch directory is removed at exit, after the actions added later|
dw_scratch
dw_on_exit \"[ -d '\$DW_SCRATCH' ] && echo there\"
echo \"\$DW_SCRATCH\" >'$work/scratch'|there
status 0"
  "skip|
skip no reason
echo not reached|SKIPPED: no reason
status 77"
  "need skips for a missing program|
need sh no-such-program-here|SKIPPED: no-such-program-here is missing (bash scripts/install-deps.sh installs it)
status 77"
  "checks that pass|
check same a a
check_run 'true runs' true
checks_done kit|ok: same
ok: true runs
kit: all checks passed
status 0"
  "checks that fail count and show the difference|
check differ a b
check_run 'false runs' false
fail plain
checks_done kit|FAIL: differ
    1c1
    < a
    ---
    > b
FAIL: false runs
FAIL: plain
kit: 3 check(s) failed
status 1"
)
for row in "${cases[@]}"; do
  IFS='|' read -r -d '' label script expected <<<"$row"
  check "$label" "${expected%$'\n'}" "$(kit "$script")"
done
check "the scratch directory is gone" "" "$(ls -d "$(cat "$work/scratch")" 2>/dev/null)"

# baosim through the kit: up, answering, and gone with its directory once the script exits.
# shellcheck disable=SC2016  # expanded by the script's shell
out=$(kit 'dw_scratch || exit 1
dw_baosim_start "$DW_SCRATCH" || exit 1
echo "$BAOSIM_PID $DW_SCRATCH"
dw_baosim_admin GET keys >/dev/null && echo answers')
read -r pid dir <<<"$out"
check "baosim started through the kit" "answers
status 0" "$(tail -n +2 <<<"$out")"
check_run "baosim is stopped at exit" test ! -e "/proc/$pid"
check_run "its directory is removed" test ! -e "$dir"

# The certificates: P-256 keys, the server's for the names asked, signed by the CA.
dw_make_certs "$work" DNS:bao.test IP:10.0.2.100 || fail "dw_make_certs failed"
check_run "the server certificate verifies against the CA" \
  openssl verify -CAfile "$work/ca.pem" "$work/server.pem"
# (the same lines as for a certificate of tests/support, but for the names)
check "the server certificate" "issuer=CN = diskwarden test ca
subject=CN = localhost
X509v3 Subject Alternative Name:
    DNS:localhost, IP Address:127.0.0.1, DNS:bao.test, IP Address:10.0.2.100
X509v3 Basic Constraints:
    CA:FALSE
X509v3 Key Usage:
    Digital Signature
X509v3 Extended Key Usage:
    TLS Web Server Authentication" "$(openssl x509 -noout -issuer -subject \
  -ext subjectAltName,basicConstraints,keyUsage,extendedKeyUsage -in "$work/server.pem" | sed 's/ *$//')"
for f in ca server; do
  check "the $f key's curve" "ASN1 OID: prime256v1" \
    "$(openssl x509 -noout -text -in "$work/$f.pem" | grep -o 'ASN1 OID: .*')"
done
checks_done kit
