#!/usr/bin/env bash
# The initramfs's answerer, offline: the keyscript under busybox sh and dash, with stand-ins for
# askpass and fetch-key, hands over to the prompt on three tries of one volume (a mistyped
# passphrase runs it again) and starts fetch-key --answer once, in its own session, with
# nothing of it on standard output (the key's pipe, which cryptroot reads to its end); then the
# local-bottom script ends it and removes its pid file. Usage: answerer_test.sh BUILD_DIR
# shellcheck disable=SC2015,SC2016  # A && B || fail; literal $
set -u
: "${1:?usage: answerer_test.sh BUILD_DIR}"
# shellcheck source=SCRIPTDIR/../../tests/lib/check.sh
. "$(dirname "$0")/../../tests/lib/check.sh"
need busybox dash setsid timeout
dw_scratch || exit 1
SCRATCH=$DW_SCRATCH
[ ! -e /scripts/functions ] || skip "this machine has an initramfs's /scripts/functions"

# fetch-key's stand-in: logs its arguments; as the answerer it writes a line and waits
cat >"$SCRATCH/fetch-key" <<'SH'
#!/bin/sh
echo "$*" >>"$DW_CALLS"
case $1 in
  --answer)
    echo "answerer up"
    n=0
    while [ "$n" -lt 120 ]; do
      sleep 1
      n=$((n + 1))
    done
    ;;
esac
SH
printf '#!/bin/sh\nprintf "typed at [%%s]" "$1"\n' >"$SCRATCH/askpass"
chmod +x "$SCRATCH/fetch-key" "$SCRATCH/askpass"

for shell in "busybox sh" dash; do
  read -r -a sh <<<"$shell"
  label=$shell
  run=$SCRATCH/run-${shell%% *}
  calls=$SCRATCH/calls-${shell%% *}
  for tried in 0 1 2; do
    # $(...) waits for every holder of standard output: a hang here is an answerer holding it
    out=$(DW_CALLS=$calls DISKWARDEN_RUN_DIR=$run DISKWARDEN_FETCH_KEY=$SCRATCH/fetch-key \
      DISKWARDEN_ASKPASS=$SCRATCH/askpass DISKWARDEN_KEY_DIR=$SCRATCH/keys CRYPTTAB_NAME=vol1 \
      CRYPTTAB_TRIED=$tried timeout 20 "${sh[@]}" "$DW_SOURCE_DIR/boot/keyscript" key1 2>>"$SCRATCH/err-${sh[0]}")
    [ "$out" = "typed at [Please unlock disk vol1: ]" ] || fail "$label, try $tried: standard output was: $out"
  done
  sleep 1
  [ "$(cat "$calls")" = "vol1 key1
--answer vol1 key1" ] || fail "$label: fetch-key ran as: $(cat "$calls")"
  grep -qx "answerer up" "$SCRATCH/err-${sh[0]}" || fail "$label: the answerer's line is not on standard error"
  pid=$(cat "$run/answer-vol1.pid")
  kill -0 "$pid" 2>/dev/null || fail "$label: the answerer of the pid file does not run"
  [ "$(ps -o sid= -p "$pid" | tr -d ' ')" = "$pid" ] || fail "$label: the answerer has no session of its own"

  # local-bottom ends it; a pid file of a process that is no answerer is left alone but removed
  sleep 120 &
  other=$!
  echo "$other" >"$run/answer-other.pid"
  DISKWARDEN_RUN_DIR=$run DISKWARDEN_NET_RECORD=$SCRATCH/none sh "$DW_SOURCE_DIR/boot/initramfs-local-bottom" ||
    fail "$label: local-bottom failed"
  ! kill -0 "$pid" 2>/dev/null || fail "$label: the answerer survived local-bottom"
  kill -0 "$other" 2>/dev/null || fail "$label: local-bottom ended a process that is no answerer"
  kill "$other"
  [ ! -e "$run" ] || fail "$label: local-bottom left $(ls -A "$run")"
done
checks_done answerer
