#!/usr/bin/env bash
# The built fetch-key --answer against baosim over TLS and a stand-in for systemd-cryptsetup (a
# datagram socket and its request file): the key that opens a real LUKS2 image is sent once as
# "+KEY" and the run ends when the volume's mapper entry appears; for an image that the key does
# not open nothing is sent, and SIGTERM ends the run cleanly. Usage: answer_key_test.sh BUILD_DIR
# shellcheck disable=SC2015  # A && B || fail
set -u
DW_BUILD_DIR=${1:?usage: answer_key_test.sh BUILD_DIR}
# shellcheck source=SCRIPTDIR/../../tests/lib/check.sh
. "$(dirname "$0")/../../tests/lib/check.sh"
# shellcheck source=SCRIPTDIR/../../tests/lib/volumes.sh
. "$DW_SOURCE_DIR/tests/lib/volumes.sh"
need_root # the requests it answers are root's
need cryptsetup openssl curl socat
dw_scratch || exit 1
SCRATCH=$DW_SCRATCH
mkdir "$SCRATCH/bao" "$SCRATCH/ask" "$SCRATCH/mapper"
dw_baosim_start "$SCRATCH/bao" || exit 1
dw_baosim_admin POST keys '{"name":"vol1"}' >/dev/null
dw_key_of vol1 "$SCRATCH/key" && dw_luks_image "$SCRATCH/opens.img" "$SCRATCH/key" || exit 1
head -c 32 /dev/urandom >"$SCRATCH/other.key" && dw_luks_image "$SCRATCH/other.img" "$SCRATCH/other.key" || exit 1

# answer NAME IMAGE: the answerer for vol1 on IMAGE, with the request of a stand-in socket that
# keeps what it receives in NAME.got; its lines go to NAME.out
answer() {
  local sock=$SCRATCH/$1.sck _
  socat -u "UNIX-RECV:$sock" "CREATE:$SCRATCH/$1.got" &
  dw_on_exit "kill $!"
  for _ in $(seq 100); do
    [ -S "$sock" ] && break
    sleep 0.1
  done
  rm -f "$SCRATCH"/ask/ask.*
  printf '[Ask]\nPID=1\nSocket=%s\nNotAfter=0\nId=cryptsetup:%s\n' "$sock" "$2" >"$SCRATCH/ask/ask.$1"
  printf 'vol1 %s none luks\n' "$2" >"$SCRATCH/crypttab"
  VAULT_DMCRYPT_CONF=$DW_CONF DISKWARDEN_DEFAULTS=$SCRATCH/none DISKWARDEN_CRYPTTAB=$SCRATCH/crypttab \
    DISKWARDEN_ASK_DIR=$SCRATCH/ask DISKWARDEN_MAPPER_DIR=$SCRATCH/mapper DISKWARDEN_ASKPASS=$SCRATCH/none \
    DISKWARDEN_AGENT_PAUSE=1 DISKWARDEN_FETCH_PAUSE=1 \
    "$DW_BUILD_DIR/boot/fetch_key/fetch-key" --answer vol1 >"$SCRATCH/$1.out" 2>&1 &
  ANSWERER=$!
}
# until_line NAME REGEX: waits (30 s at most) for a line of NAME's run
until_line() {
  local _
  for _ in $(seq 300); do
    grep -qE "$2" "$SCRATCH/$1.out" && return 0
    sleep 0.1
  done
  return 1
}

answer opens "$SCRATCH/opens.img"
until_line opens '^vol1: try 1: answered the password request with the key$' || fail "the request was not answered"
sleep 1
# what the stand-in received, compared and never shown
{ printf '+' && cat "$SCRATCH/key"; } | cmp -s - "$SCRATCH/opens.got" || fail "the socket did not get + and the key, once"
: >"$SCRATCH/mapper/vol1"
wait "$ANSWERER"
rc=$?
echo "opens: status $rc; its lines:"
sed 's/^/  | /' "$SCRATCH/opens.out"
[ "$rc" = 0 ] && [ "$(tail -n 1 "$SCRATCH/opens.out")" = "vol1: the volume is open" ] ||
  fail "the run did not end with the volume open"
rm "$SCRATCH/mapper/vol1"

answer other "$SCRATCH/other.img"
until_line other '^vol1: try 2: ' || fail "no second try"
kill -TERM "$ANSWERER"
wait "$ANSWERER"
rc=$?
echo "other: status $rc; its lines:"
sed 's/^/  | /' "$SCRATCH/other.out"
[ "$rc" = 143 ] || fail "SIGTERM ended the run with status $rc"
[ ! -s "$SCRATCH/other.got" ] || fail "a key that does not open the volume was sent"
grep -qx "vol1: try 1: no version of key vol1 (1 to 1) opens a key slot of $SCRATCH/other.img; next try in 1.000 s" \
  "$SCRATCH/other.out" || fail "the run did not say that no version opens the volume"

for f in "$SCRATCH/opens.out" "$SCRATCH/other.out"; do
  ! grep -qF -f "$SCRATCH/key" "$f" || fail "the key appeared in $f"
done
checks_done answer_key
