#!/usr/bin/env bash
# A network that comes late: fetch-key starts in a network namespace whose loopback is down, and
# the key arrives on a later try once it is up. baosim runs inside; its key is made and the image
# formatted while the loopback is up at first. Usage: late_network_test.sh BUILD_DIR
set -u
DW_BUILD_DIR=${1:?usage: late_network_test.sh BUILD_DIR}
# shellcheck source=SCRIPTDIR/../../tests/lib/check.sh
. "$(dirname "$0")/../../tests/lib/check.sh"
# shellcheck source=SCRIPTDIR/../../tests/lib/volumes.sh
. "$DW_SOURCE_DIR/tests/lib/volumes.sh"
if [ -z "${DW_IN_NAMESPACE:-}" ]; then
  need_root
  need unshare ip openssl curl cryptsetup
  DW_IN_NAMESPACE=1 exec unshare -n bash "$0" "$DW_BUILD_DIR"
fi
dw_scratch || exit 1
SCRATCH=$DW_SCRATCH
ip link set lo up || exit 1
mkdir "$SCRATCH/bao"
dw_baosim_start "$SCRATCH/bao" || exit 1
dw_baosim_admin POST keys '{"name":"vol1"}' >/dev/null
dw_key_of vol1 "$SCRATCH/format.key" && dw_luks_image "$SCRATCH/vol1.img" "$SCRATCH/format.key" || exit 1

ip link set lo down
VAULT_DMCRYPT_CONF=$DW_CONF DISKWARDEN_KEY_DIR=$SCRATCH/keys \
  DISKWARDEN_FETCH_TIMEOUT=30 DISKWARDEN_FETCH_PAUSE=1 DISKWARDEN_CALL_TIMEOUT=5 \
  "$DW_BUILD_DIR/boot/fetch_key/fetch-key" vol1 >"$SCRATCH/out" 2>&1 &
fetch=$!
for _ in $( # up once the first try has failed (20 s at most)
  seq 200
); do
  grep -q '^vol1: try 1: ' "$SCRATCH/out" 2>/dev/null && break
  sleep 0.1
done
ip link set lo up
wait "$fetch"
echo "status $?; the helper said:"
sed 's/^/  | /' "$SCRATCH/out"

tries=$(grep -c '^vol1: try ' "$SCRATCH/out")
[ "$tries" -ge 2 ] || fail "the key came on try $tries, not on a later one"
# (with the loopback down, connecting hangs until the call time-out, or fails)
grep -Eq '^vol1: try 1: (no answer within 5 s|approle login failed: Put ".*": .*); next try in ' "$SCRATCH/out" ||
  fail "the first try did not fail on the network"
[ "$(tail -n 1 "$SCRATCH/out")" = "vol1: key written to $SCRATCH/keys/vol1.key" ] || fail "no key written"
dw_opens "$SCRATCH/vol1.img" "$SCRATCH/keys/vol1.key" || fail "the key file does not open the image"
! grep -qF -f "$SCRATCH/format.key" "$SCRATCH/out" || fail "the key appeared on the output"
checks_done late-network
