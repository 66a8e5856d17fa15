#!/usr/bin/env bash
# The built fetch-key against baosim over TLS: one row per way the server can behave, the
# requests of a try as the server saw them, and the key it leaves proven on a real LUKS2 image.
# (boot/fetch_key/fetch_test.cpp holds the same rows on fake time.) Rows that wait (about 45 s
# in all) are left out when DW_SKIP_SLOW is set. Usage: fetch_key_test.sh BUILD_DIR
# shellcheck disable=SC2317,SC2015  # setup_* functions are called by name; A && B || fail
set -u
DW_BUILD_DIR=${1:?usage: fetch_key_test.sh BUILD_DIR}
# shellcheck source=SCRIPTDIR/../../tests/lib/check.sh
. "$(dirname "$0")/../../tests/lib/check.sh"
# shellcheck source=SCRIPTDIR/../../tests/lib/volumes.sh
. "$DW_SOURCE_DIR/tests/lib/volumes.sh"
need cryptsetup openssl curl
dw_scratch || exit 1
SCRATCH=$DW_SCRATCH
FETCH=$DW_BUILD_DIR/boot/fetch_key/fetch-key
KEYDIR=$SCRATCH/keys
mkdir "$SCRATCH/bao"
dw_baosim_start "$SCRATCH/bao" || exit 1
WINDOW=10

fault() { dw_baosim_admin POST faults "$1" >/dev/null; }
# after_first_try: waits (20 s at most) until the helper reports its first try
after_first_try() {
  local _
  for _ in $(seq 200); do
    grep -q '^vol1: try 1: ' "$SCRATCH/out" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
with_secret_id() { # a copy of the configuration with another secret ID
  sed "s/^app_role_secret_id = .*/app_role_secret_id = \"$1\"/" "$DW_CONF" >"$SCRATCH/other.toml"
  chmod 600 "$SCRATCH/other.toml"
  CONF=$SCRATCH/other.toml
}
# Setups, one per row; they may set CONF and CALL.
setup_present() { :; }
setup_missing() { :; }
setup_down() {
  setup_present
  # nothing listens on port 1 of loopback
  sed 's#^vault_addr = .*#vault_addr = "https://127.0.0.1:1"#' "$DW_CONF" >"$SCRATCH/down.toml"
  chmod 600 "$SCRATCH/down.toml"
  CONF=$SCRATCH/down.toml
}
setup_sealed() {
  dw_baosim_admin PUT state '{"sealed":true}' >/dev/null
  # unsealed once the first try has failed
  (after_first_try && dw_baosim_admin PUT state '{"sealed":false}' >/dev/null) &
  BACKGROUND=$!
}
setup_wrong_secret() { setup_present && with_secret_id wrong-secret-id; }
setup_denied() {
  setup_present
  fault '{"path":"/v1/transit/keys/vol1","count":0,"status":403,"body":"{\"errors\":[\"permission denied\"]}\n"}'
}
setup_5xx_then_fine() {
  setup_present
  fault '{"path":"/v1/transit/keys/vol1","count":3,"status":500,"body":"{\"errors\":[]}\n"}'
}
setup_export_failing() {
  setup_present
  fault '{"path":"/v1/transit/export/*","count":0,"status":500,"body":"{\"errors\":[]}\n"}'
}
setup_not_exportable() {
  setup_present
  fault '{"path":"/v1/transit/export/*","count":0,"status":400,"body":"{\"errors\":[\"private key material is not exportable\"]}\n"}'
}
setup_never_answers() {
  setup_present
  fault '{"path":"/v1/auth/approle/login","count":0,"action":"delay","delay_ms":600000}'
  CALL=2
}
setup_no_config() { setup_present && CONF=$SCRATCH/absent.toml; }
# The configuration is read once a run: removed after the first try, the later tries still log in.
setup_config_gone() {
  cp "$DW_CONF" "$SCRATCH/gone.toml" && chmod 600 "$SCRATCH/gone.toml"
  CONF=$SCRATCH/gone.toml
  dw_baosim_admin PUT state '{"sealed":true}' >/dev/null
  (after_first_try && rm "$SCRATCH/gone.toml" && dw_baosim_admin PUT state '{"sealed":false}' >/dev/null) &
  BACKGROUND=$!
}
setup_open_config() {
  setup_present && with_secret_id "$(sed -n 's/^app_role_secret_id = "\(.*\)"/\1/p' "$DW_CONF")"
  chmod 644 "$CONF"
}
setup_skip_tls() {
  setup_present
  { echo "skip_tls_verify = true" && grep -v '^skip_tls_verify' "$DW_CONF"; } >"$SCRATCH/skip.toml"
  chmod 600 "$SCRATCH/skip.toml"
  CONF=$SCRATCH/skip.toml
}
# The key directory of the attack on the shell helper: owned by another user, who could swap the
# temporary file for a link and receive the key.
setup_foreign_dir() { mkdir -p "$KEYDIR" && chown nobody "$KEYDIR"; }
setup_already_there() {
  setup_present
  mkdir -p "$KEYDIR" && printf 'earlier' >"$KEYDIR/vol1.key"
}

# row | key name | ends with (fetched, at-once, window, left, refused) | tries: min max | glob of
# the first line
rows=(
  "present|vol1|fetched|1 1|vol1: try 1: key fetched"
  "missing|absent|at-once|1 1|vol1: try 1: key absent does not exist"
  "down|vol1|window|2 4|vol1: try 1: approle login failed: Put \"https://127.0.0.1:1/v1/auth/approle/login\": *; next try in *"
  "sealed|vol1|fetched|2 3|vol1: try 1: approle login failed: unexpected HTTP status 503 Service Unavailable; next try in *"
  "wrong_secret|vol1|at-once|1 1|vol1: try 1: approle login failed: Error making API request. (HTTP 400: invalid role or secret ID)"
  "denied|vol1|at-once|1 1|vol1: try 1: could not get key. Err: Error making API request. (HTTP 403: permission denied)"
  "5xx_then_fine|vol1|fetched|2 2|vol1: try 1: could not get key. Err: unexpected HTTP status 500 Internal Server Error; next try in *"
  "export_failing|vol1|window|2 4|vol1: try 1: could not get key. Err: unexpected HTTP status 500 Internal Server Error; next try in *"
  "not_exportable|vol1|at-once|1 1|vol1: try 1: could not get key. Err: Error making API request. (HTTP 400: private key material is not exportable)"
  "never_answers|vol1|window|3 5|vol1: try 1: no answer within 2 s; next try in *"
  "no_config|vol1|at-once|1 1|vol1: try 1: could not load config: open $SCRATCH/absent.toml: no such file or directory"
  "config_gone|vol1|fetched|2 3|vol1: try 1: approle login failed: unexpected HTTP status 503 Service Unavailable; next try in *"
  "open_config|vol1|fetched|1 1|vol1: warning: $SCRATCH/other.toml can be read by group or others, but it holds the secret ID"
  "skip_tls|vol1|fetched|1 1|vol1: warning: $SCRATCH/skip.toml sets skip_tls_verify = true: the secret ID goes to whoever answers there"
  "foreign_dir|vol1|refused|0 0|vol1: gave up: cannot trust the key directory $KEYDIR: it belongs to uid $(id -u nobody), not to uid 0"
  "already_there|vol1|left|0 0|vol1: key file $KEYDIR/vol1.key already there, left as it is"
)

check_row() {
  local name=$1 key=$2 ending=$3 min=${4% *} max=${4#* } first=$5
  local out=$SCRATCH/out rc t0 t1 elapsed tries last names_before
  CONF=$DW_CONF CALL=6 BACKGROUND=
  rm -rf "$KEYDIR" "$out"
  dw_baosim_admin DELETE faults >/dev/null && dw_baosim_admin PUT state '{"sealed":false}' >/dev/null
  "setup_$name"
  names_before=$(dw_baosim_key_names)
  dw_baosim_admin DELETE requests >/dev/null
  t0=$(date +%s%N)
  env -u CRYPTTAB_SOURCE DISKWARDEN_CRYPTTAB=/dev/null DISKWARDEN_CMDLINE=/dev/null \
    VAULT_DMCRYPT_CONF="$CONF" DISKWARDEN_KEY_DIR="$KEYDIR" \
    DISKWARDEN_FETCH_TIMEOUT=$WINDOW DISKWARDEN_FETCH_PAUSE=1 DISKWARDEN_CALL_TIMEOUT=$CALL \
    "$FETCH" vol1 "$key" >"$out" 2>&1
  rc=$?
  t1=$(date +%s%N)
  [ -z "$BACKGROUND" ] || wait "$BACKGROUND"
  elapsed=$(((t1 - t0) / 1000000))
  tries=$(grep -c '^vol1: try ' "$out")
  last=$(tail -n 1 "$out")
  # No device is named for vol1: the latest, as before, said once when a try was made.
  [ "$(grep -cxF "$UNKNOWN" "$out")" -eq $((tries > 0)) ] || fail "$name: not one line: $UNKNOWN"
  echo "$name: status $rc, $tries tries, $elapsed ms"
  [ "$rc" -eq 0 ] || fail "$name: status $rc"
  if [ "$tries" -lt "$min" ] || [ "$tries" -gt "$max" ]; then
    fail "$name: $tries tries, not $min to $max"
  fi
  # shellcheck disable=SC2053  # the expected first line is a glob
  [[ $(grep -vxF "$UNKNOWN" "$out" | head -n 1) == $first ]] ||
    fail "$name: first line: $(head -n 1 "$out")"
  case $ending in
    fetched) [ "$last" = "vol1: key written to $KEYDIR/vol1.key" ] ;;
    at-once) [ "$last" = "vol1: gave up at once: this failure lasts; the passphrase prompt takes over" ] &&
      [ "$elapsed" -lt 3000 ] ;;
    window) [[ $last == "vol1: gave up after "[0-9]*" s: no key; the passphrase prompt takes over" ]] &&
      [ "$elapsed" -le $(((WINDOW + 3) * 1000)) ] ;;
    left) [ "$(cat "$out")" = "$last" ] && [ "$(cat "$KEYDIR/vol1.key")" = earlier ] &&
      [ "$(dw_baosim_admin GET requests)" = '{"requests":[]}' ] ;;
    refused) [ "$(cat "$out")" = "$last" ] && [ "$(dw_baosim_admin GET requests)" = '{"requests":[]}' ] ;;
  esac || fail "$name: ended with \"$last\" after $elapsed ms"
  # What the directory holds: the key file (mode 0400, the key itself) or nothing at all.
  local files
  files=$(ls -A "$KEYDIR" 2>/dev/null)
  case $ending in
    fetched)
      [ "$files" = vol1.key ] || fail "$name: the key directory holds: $files"
      [ "$(stat -c %a "$KEYDIR")/$(stat -c %a "$KEYDIR/vol1.key")" = 700/400 ] ||
        fail "$name: modes $(stat -c %a "$KEYDIR") and $(stat -c %a "$KEYDIR/vol1.key")"
      cmp -s "$SCRATCH/format.key" "$KEYDIR/vol1.key" || fail "$name: the key file does not hold the key"
      dw_opens "$SCRATCH/vol1.img" "$KEYDIR/vol1.key" || fail "$name: the key file does not open the image"
      ;;
    left) [ "$files" = vol1.key ] || fail "$name: the key directory holds: $files" ;;
    *) [ -z "$files" ] || fail "$name: the key directory holds: $files" ;;
  esac
  [ "$(dw_baosim_key_names)" = "$names_before" ] || fail "$name: the server's key list changed"
  # A successful try: one login, the key read, the export, the revocation.
  if [ "$ending" = fetched ] && [ "$min" -eq 1 ]; then
    [ "$(dw_baosim_requests)" = "$ONE_TRY" ] || fail "$name: the requests were: $(dw_baosim_requests)"
  fi
  # Never a secret on the output: the key, the secret ID.
  for s in "$SCRATCH/format.key" "$SCRATCH/secret.sid"; do
    ! grep -qF -f "$s" "$out" || fail "$name: a secret appeared on the output"
  done
  [ "$failures" -eq 0 ] || sed 's/^/  | /' "$out"
}

# The image every fetched key must open: formatted with the key get-key hands out.
dw_baosim_admin POST keys '{"name":"vol1"}' >/dev/null
dw_key_of vol1 "$SCRATCH/format.key" || exit 1
dw_luks_image "$SCRATCH/vol1.img" "$SCRATCH/format.key" || exit 1
sed -n 's/^app_role_secret_id = "\(.*\)"/\1/p' "$DW_CONF" >"$SCRATCH/secret.sid"
UNKNOWN="vol1: the volume's device is unknown, so the key's version cannot be chosen: fetching the latest"
ONE_TRY='PUT /v1/auth/approle/login
GET /v1/transit/keys/vol1
GET /v1/transit/export/encryption-key/vol1/latest
PUT /v1/auth/token/revoke-self'
for row in "${rows[@]}"; do
  IFS='|' read -r name key ending tries first <<<"$row"
  if [ "$name" = foreign_dir ] && { [ "$(id -u)" -ne 0 ] || ! id nobody >/dev/null 2>&1; }; then
    echo "$name: skipped, needs root and the user nobody"
    continue
  fi
  # Rows that wait for a window or a second try take seconds each.
  if [ -n "${DW_SKIP_SLOW:-}" ] && { [ "$ending" = window ] || [ "${tries#* }" -gt 1 ]; }; then
    echo "$name: skipped, DW_SKIP_SLOW is set"
    continue
  fi
  check_row "$name" "$key" "$ending" "$tries" "$first"
done
# The version that opens the volume, after two rotations of its key: the version our token
# records, or the newest that opens a volume without one (LUKS1, LUKS2 enrolled before tokens);
# a key that opens nothing is never written. The device comes from the crypttab or
# CRYPTTAB_SOURCE (rd.luks.name names /dev/disk/by-uuid, which image files are not: the C++
# table covers it). Still one login, the key read, one export and the revocation.
dw_baosim_admin POST keys '{"name":"rot"}' >/dev/null
dw_key_of rot "$SCRATCH/rot1.key" || exit 1
for v in 2 3; do
  VAULT_DMCRYPT_CONF=$DW_CONF "$DW_BUILD_DIR/cmd/diskwarden" rotate-key --name rot >"$SCRATCH/rot$v.key" 2>/dev/null ||
    exit 1
done
head -c 32 /dev/urandom >"$SCRATCH/other.key"
token() { # token IMG VERSION: our token for key rot in key slot 0
  printf '{"type":"diskwarden","keyslots":["0"],"key_name":"rot","key_version":%s}' "$2" |
    cryptsetup token import --json-file - "$1"
}
dw_luks_image "$SCRATCH/token.img" "$SCRATCH/rot1.key" && token "$SCRATCH/token.img" 1 &&
  dw_luks_image "$SCRATCH/luks1.img" "$SCRATCH/rot2.key" luks1 &&
  dw_luks_image "$SCRATCH/no_token.img" "$SCRATCH/rot1.key" &&
  dw_luks_image "$SCRATCH/wrong.img" "$SCRATCH/other.key" && token "$SCRATCH/wrong.img" 2 || exit 1
printf 'vol1 %s none\n' "$SCRATCH/token.img" >"$SCRATCH/crypttab.token"
printf 'vol1 %s none\n' "$SCRATCH/no_token.img" >"$SCRATCH/crypttab.no_token"
printf '# none\nother %s none\n' "$SCRATCH/token.img" >"$SCRATCH/crypttab.none"
printf 'vol1 %s none\n' "$SCRATCH/wrong.img" >"$SCRATCH/crypttab.wrong"
WRITTEN="vol1: try 1: key fetched
vol1: key written to $KEYDIR/vol1.key"
# row | crypttab | CRYPTTAB_SOURCE | the key file's key (- none) | export | whole output
version_rows=(
  "token|token||rot1|/rot/1|$WRITTEN"
  "luks1|none|$SCRATCH/luks1.img|rot2|/rot|$WRITTEN"
  "no_token|no_token||rot1|/rot|$WRITTEN"
  "wrong|wrong||-|/rot/2|vol1: try 1: key rot version 2 does not open key slot 0 of $SCRATCH/wrong.img, which the volume's token records
vol1: gave up at once: this failure lasts; the passphrase prompt takes over"
)
for row in "${version_rows[@]}"; do
  IFS='|' read -r -d '' name tab source want export whole <<<"$row"
  whole=${whole%$'\n'}
  rm -rf "$KEYDIR"
  dw_baosim_admin DELETE faults >/dev/null && dw_baosim_admin DELETE requests >/dev/null
  CRYPTTAB_SOURCE=$source DISKWARDEN_CRYPTTAB=$SCRATCH/crypttab.$tab DISKWARDEN_CMDLINE=/dev/null \
    VAULT_DMCRYPT_CONF=$DW_CONF DISKWARDEN_KEY_DIR=$KEYDIR DISKWARDEN_FETCH_TIMEOUT=$WINDOW \
    "$FETCH" vol1 rot >"$SCRATCH/out" 2>&1 || fail "$name: status $?"
  [ "$(cat "$SCRATCH/out")" = "$whole" ] || fail "$name: said: $(cat "$SCRATCH/out")"
  if [ "$want" = - ]; then
    [ -z "$(ls -A "$KEYDIR")" ] || fail "$name: the key directory holds: $(ls -A "$KEYDIR")"
  else
    cmp -s "$SCRATCH/$want.key" "$KEYDIR/vol1.key" || fail "$name: the key file does not hold $want"
  fi
  [ "$(dw_baosim_requests)" = "PUT /v1/auth/approle/login
GET /v1/transit/keys/rot
GET /v1/transit/export/encryption-key$export
PUT /v1/auth/token/revoke-self" ] || fail "$name: the requests were: $(dw_baosim_requests)"
  for s in "$SCRATCH"/rot?.key "$SCRATCH/secret.sid"; do
    ! grep -qF -f "$s" "$SCRATCH/out" || fail "$name: a secret appeared on the output"
  done
done

# A signal during the export: the try's token is revoked, nothing is left in the key directory,
# and the status is 128 + the signal's number. (Not SIGINT: a background job of a script starts
# with it ignored, and an ignored signal stays ignored.)
for sig in TERM HUP; do
  rm -rf "$KEYDIR"
  dw_baosim_admin DELETE faults >/dev/null && dw_baosim_admin DELETE requests >/dev/null
  fault '{"path":"/v1/transit/export/*","count":0,"action":"delay","delay_ms":20000}'
  env -u CRYPTTAB_SOURCE DISKWARDEN_CRYPTTAB=/dev/null DISKWARDEN_CMDLINE=/dev/null \
    VAULT_DMCRYPT_CONF="$DW_CONF" DISKWARDEN_KEY_DIR="$KEYDIR" "$FETCH" vol1 >"$SCRATCH/out" 2>&1 &
  pid=$!
  for _ in $( # until the export is under way (20 s at most)
    seq 200
  ); do
    dw_baosim_requests | grep -q '/v1/transit/export/' && break
    sleep 0.1
  done
  kill -s "$sig" "$pid"
  wait "$pid"
  rc=$?
  want=$((128 + $(kill -l "$sig")))
  [ "$rc" -eq "$want" ] || fail "SIG$sig: status $rc, not $want"
  [ "$(dw_baosim_requests | tail -n 1)" = "PUT /v1/auth/token/revoke-self" ] ||
    fail "SIG$sig: the token was not revoked: $(dw_baosim_requests)"
  [ -z "$(ls -A "$KEYDIR")" ] || fail "SIG$sig: the key directory holds: $(ls -A "$KEYDIR")"
  [ "$(cat "$SCRATCH/out")" = "$UNKNOWN" ] || fail "SIG$sig: the helper said: $(cat "$SCRATCH/out")"
done
dw_baosim_admin DELETE faults >/dev/null

# Usage errors: status 2, the usage line, nothing else written anywhere.
for args in "" "a/b" ".." "-v" "vol1 -x" "vol1 a/b" "vol1 key. " "a b c"; do
  read -ra words <<<"$args"
  rm -rf "$KEYDIR"
  out=$(DISKWARDEN_KEY_DIR=$KEYDIR "$FETCH" "${words[@]}" 2>&1)
  rc=$?
  [ "$rc" -eq 2 ] && [ "$out" = "usage: fetch-key [--answer [--console]] VOLUME [KEYNAME]" ] && [ ! -e "$KEYDIR" ] ||
    fail "usage error for \"$args\": status $rc: $out"
done
checks_done fetch-key
