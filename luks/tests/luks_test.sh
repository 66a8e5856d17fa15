#!/usr/bin/env bash
# Runs the built diskwarden-luks for real: image files, baosim over TLS on loopback. The test
# itself uses the cryptsetup program to make and probe images and the diskwarden tool to read
# the server's keys.
# Usage: luks_test.sh GROUP DISKWARDEN-LUKS DISKWARDEN BAOSIM, GROUP one of enroll rekey faults
# check update roles secrets locale.
# Exits 77 (skipped) when not root or a needed program is missing. Key texts are never printed:
# the test proves what a key does by opening images with it and compares texts inside the shell.
set -u

group=$1
luks=$2
DISKWARDEN=$3
export DW_BAOSIM=$4
# shellcheck source=SCRIPTDIR/../../tests/lib/check.sh
. "$(dirname "$0")/../../tests/lib/check.sh"
# shellcheck source=SCRIPTDIR/../../tests/lib/volumes.sh
. "$DW_SOURCE_DIR/tests/lib/volumes.sh"
need_root
need cryptsetup
[ "$group" != secrets ] || need strace

# The old key of a re-key is kept on tmpfs only: find one for the state directory.
state_parent=
for d in /run /dev/shm; do
  if [ "$(stat -f -c %T "$d" 2>/dev/null)" = tmpfs ]; then
    state_parent=$d
    break
  fi
done
[ -n "$state_parent" ] || skip "no tmpfs in /run or /dev/shm"

dw_scratch || exit 1
work=$DW_SCRATCH
TMPDIR=$state_parent dw_scratch || exit 1
state=$DW_SCRATCH
dw_baosim_start "$work" || exit 1
export VAULT_DMCRYPT_CONF=$DW_CONF
export DISKWARDEN_LUKS_RUN_DIR=$state/run

recovery=recovery-passphrase-$RANDOM
keys=("$recovery") # every key text seen, so that no output is ever shown holding one

# show FILE: the file, unless it holds a key text.
show() {
  local text k
  text=$(<"$1")
  for k in "${keys[@]}"; do
    if [[ $text == *"$k"* ]]; then
      echo "    <withheld: holds a key text>"
      return
    fi
  done
  sed 's/^/    /' "$1"
}

# luks ARGS...: runs diskwarden-luks; stdout in $work/out, stderr in $work/err, status in rc.
# Standard input is the recovery passphrase (for enroll --key-file -). Every output is kept
# for the final scan for key texts.
runs=0
luks() {
  runs=$((runs + 1))
  printf '%s' "$recovery" | "$luks" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  cp "$work/out" "$work/run$runs.out"
  cp "$work/err" "$work/run$runs.err"
}

expect_rc() { # label expected-status
  if [ "$rc" = "$2" ]; then
    echo "ok: $1: status $2"
    return
  fi
  fail "$1: status $rc, expected $2"
  echo "  standard error:"
  show "$work/err"
}

# server_key NAME: sets key to the server's current key of NAME (never creates it).
server_key() {
  "$DISKWARDEN" get-key-info --name "$1" >/dev/null 2>&1 || {
    key=
    return 1
  }
  key=$("$DISKWARDEN" get-key --name "$1" 2>/dev/null)
  keys+=("$key")
}

version_of() { # NAME: the key's latest version
  "$DISKWARDEN" get-key-info --name "$1" 2>/dev/null | sed -n 's/^ "latest_version": \([0-9]*\),$/\1/p'
}

# format IMAGE TYPE [cryptsetup options]: a small LUKS image whose key slot 0 holds the recovery
# passphrase.
format() { printf '%s' "$recovery" | dw_luks_image "$1" - "${@:2}"; }

opens() { printf '%s' "$2" | dw_opens "$1" -; } # IMAGE KEY: status 0 when KEY opens IMAGE

# expect_opens LABEL IMAGE KEY yes|no
expect_opens() {
  local got=no
  opens "$2" "$3" && got=yes
  check "$1" "$4" "$got"
}

used_slots() {
  cryptsetup luksDump "$1" | awk '/^Keyslots:/ {k = 1; next} /^[^ \t]/ {k = 0}
        k && /^  [0-9]+: / {n++} /^Key Slot [0-9]+: ENABLED/ {n++} END {print n + 0}'
}

digest() { sha256sum "$1" | cut -d' ' -f1; }

# enrolled IMAGE TYPE NAME [format options]: a formatted image with NAME enrolled.
enrolled() {
  format "$1" "$2" "${@:4}" && luks enroll "$1" "$3" --key-file -
  [ "$rc" = 0 ] || fail "setting up $1 with $3"
}

state_file() { # IMAGE NAME
  printf '%s/%s.%s.old' "$DISKWARDEN_LUKS_RUN_DIR" "$(cryptsetup luksUUID "$1")" "$2"
}

test_enroll() {
  local type img name uuid before
  for type in luks2 luks1; do
    img=$work/enroll-$type.img name=enroll-$type
    format "$img" "$type"
    uuid=$(cryptsetup luksUUID "$img")
    luks enroll "$img" "$name" --key-file -
    expect_rc "$type enroll" 0
    check "$type enroll prints the slot and the crypttab line" \
      "key slot 1
$name UUID=$uuid none _netdev" "$(<"$work/out")"
    grep -qx "diskwarden-luks: created key $name on the server" "$work/err" ||
      fail "$type enroll does not say it created the key"
    server_key "$name"
    expect_opens "$type the server's key opens the image" "$img" "$key" yes
    expect_opens "$type the recovery passphrase still opens it" "$img" "$recovery" yes

    before=$(digest "$img")
    luks enroll "$img" "$name" --key-file -
    expect_rc "$type second enroll" 0
    grep -qx "diskwarden-luks: key $name already opens key slot 1 of $img: nothing changed" "$work/err" ||
      fail "$type second enroll does not say it changed nothing"
    check "$type second enroll leaves the image as it was" "$before" "$(digest "$img")"
  done

  # On a terminal cryptsetup asks for the passphrase. The answer is written once the prompt
  # has shown, as cryptsetup flushes what was typed before it.
  img=$work/terminal.img name=terminal
  format "$img" luks2
  mkfifo "$work/tty.in"
  script -qec "$(printf '%q ' "$luks" enroll "$img" "$name")" /dev/null \
    <"$work/tty.in" >"$work/tty.out" 2>&1 &
  local script_pid=$! tty_in i
  exec {tty_in}>"$work/tty.in"
  for i in $(seq 100); do
    grep -q 'Enter any existing passphrase' "$work/tty.out" && break
    sleep 0.1
  done
  sleep 0.2
  printf '%s\n' "$recovery" >&"$tty_in"
  exec {tty_in}>&-
  wait "$script_pid"
  rc=$?
  cp "$work/tty.out" "$work/run-terminal.out"
  expect_rc "enroll asking on the terminal" 0
  server_key "$name"
  expect_opens "the key enrolled from the terminal opens the image" "$img" "$key" yes

  # Refusals leave the image as it was. Standard input is the recovery passphrase but not a
  # terminal, hence the refusal without --key-file.
  img=$work/refuse.img
  format "$img" luks2
  before=$(digest "$img")
  printf 'wrong' >"$work/wrong"
  local label args message
  while IFS='|' read -r label args message; do
    read -ra args <<<"${args//IMG/$img}"
    luks enroll "${args[@]}"
    expect_rc "enroll refused: $label" 1
    check "enroll refused: $label: message" "diskwarden-luks: $message" "$(tail -n 1 "$work/err")"
  done <<EOF
no terminal|IMG refuse|no terminal to ask for an existing passphrase: give --key-file FILE (- for standard input)
wrong passphrase|IMG refuse --key-file $work/wrong|no key slot of $img opens with the passphrase given; nothing changed
not a name for the server|IMG ../x --key-file -|invalid key name '../x': letters, digits, '_', '-' and '.' only
not a LUKS image|$work/out refuse --key-file -|$work/out is not a LUKS device
EOF
  check "refused enrolls leave the image as it was" "$before" "$(digest "$img")"
  dw_baosim_admin GET keys | grep -q '"name":"refuse"' && fail "a refused enroll created its key"

  # The unit named in the last line is the one systemd reads back as the key's name.
  if command -v systemd-escape >/dev/null; then
    for name in data0 data-1 a.b_c x-y-z 1_2.3; do
      img=$work/unit-$name.img
      format "$img" luks2
      luks enroll "$img" "$name" --key-file -
      expect_rc "enroll of $name" 0
      check "the unit of $name" "diskwarden-luks: crypttab line for $name printed; enable with: systemctl enable $(systemd-escape --template=diskwarden-key@.service "$name")" \
        "$(tail -n 1 "$work/err")"
    done
  fi
}

test_rekey() {
  local type img name old slots
  for type in luks2 luks1; do
    img=$work/rekey-$type.img name=rekey-$type
    enrolled "$img" "$type" "$name"
    server_key "$name"
    old=$key
    slots=$(used_slots "$img")
    luks rekey "$img" "$name"
    expect_rc "$type rekey" 0
    check "$type rekey rotated the key once" 2 "$(version_of "$name")"
    server_key "$name"
    [ "$key" != "$old" ] || fail "$type rekey: the server's key is still the old one"
    expect_opens "$type the new key opens the image" "$img" "$key" yes
    expect_opens "$type the old key no longer does" "$img" "$old" no
    expect_opens "$type the recovery passphrase still does" "$img" "$recovery" yes
    check "$type used key slots" "$slots" "$(used_slots "$img")"
    [ ! -e "$(state_file "$img" "$name")" ] || fail "$type rekey left the old key in the state directory"
  done

  # A key the image does not know: refused before anything changes.
  img=$work/rekey-stranger.img
  format "$img" luks2
  "$DISKWARDEN" get-key --name stranger >/dev/null 2>&1
  luks rekey "$img" stranger
  expect_rc "rekey of a key that does not open the image" 1
  check "that rekey did not rotate" 1 "$(version_of stranger)"
}

test_faults() {
  local img name old before file

  # The server refuses the rotation: nothing changed.
  img=$work/refused.img name=refused
  enrolled "$img" luks2 "$name"
  server_key "$name"
  old=$key
  before=$(digest "$img")
  dw_baosim_admin POST faults "{\"method\":\"PUT\",\"path\":\"/v1/transit/keys/$name/rotate\",\"status\":403,\"body\":\"{\\\"errors\\\":[\\\"permission denied\\\"]}\\n\"}" >/dev/null
  luks rekey "$img" "$name"
  expect_rc "rotation refused" 1
  check "rotation refused: message" "diskwarden-luks: the server did not rotate key $name: could not rotate key. Err: Error making API request.; nothing changed" "$(tail -n 1 "$work/err")"
  check "rotation refused: image unchanged" "$before" "$(digest "$img")"
  check "rotation refused: version unchanged" 1 "$(version_of "$name")"
  [ ! -e "$(state_file "$img" "$name")" ] || fail "rotation refused: the old key file stayed"
  expect_opens "rotation refused: the old key still opens" "$img" "$old" yes

  # The export after the rotation fails: the new latest version is fetched separately. The
  # first read exports every version (another path), so the rule meets the rotation's export.
  img=$work/export.img name=export
  enrolled "$img" luks2 "$name"
  server_key "$name"
  old=$key
  local export_path=/v1/transit/export/encryption-key/$name/latest
  dw_baosim_admin POST faults "{\"method\":\"GET\",\"path\":\"$export_path\",\"status\":403,\"body\":\"{\\\"errors\\\":[\\\"permission denied\\\"]}\\n\"}" >/dev/null
  luks rekey "$img" "$name"
  expect_rc "export failing after the rotation" 0
  check "the fault rule was used" '{"faults":[]}' "$(dw_baosim_admin GET faults)"
  grep -qx "diskwarden-luks: key $name was rotated to version 2 but not exported (could not get key. Err: Error making API request.): fetching it" "$work/err" ||
    fail "export failing: no line about the separate fetch"
  server_key "$name"
  expect_opens "export failing: the new key opens" "$img" "$key" yes
  expect_opens "export failing: the old key does not" "$img" "$old" no

  # cryptsetup cannot add the new slot: a LUKS2 key slot area with room for three slots, all
  # used. The rotation is done, so the old key stays (file and slot) and a second run finishes.
  img=$work/full.img name=full
  enrolled "$img" luks2 "$name" --luks2-keyslots-size 774144
  cryptsetup luksAddKey --pbkdf pbkdf2 --pbkdf-force-iterations 1000 --key-file /dev/fd/3 "$img" \
    /dev/fd/4 3< <(printf '%s' "$recovery") 4< <(printf 'filler')
  server_key "$name"
  old=$key
  file=$(state_file "$img" "$name")
  luks rekey "$img" "$name"
  expect_rc "no room for the new slot" 3
  check "no room: the last lines say how to finish" \
    "diskwarden-luks: cryptsetup could not add the new key: no room for a new key slot
diskwarden-luks: $img still opens with the old key of $name (kept in $file) and with its other passphrases
diskwarden-luks: to finish, run: diskwarden-luks rekey $img $name" "$(tail -n 3 "$work/err")"
  expect_opens "no room: the old key still opens" "$img" "$old" yes
  expect_opens "no room: the recovery passphrase still opens" "$img" "$recovery" yes
  check "no room: the old key file" "400 $(id -u)" "$(stat -c '%a %u' "$file" 2>&1)"
  check "no room: its directory" "700 tmpfs" "$(stat -c %a "$DISKWARDEN_LUKS_RUN_DIR") $(stat -f -c %T "$DISKWARDEN_LUKS_RUN_DIR")"
  if [ -e "$file" ]; then
    [ "$(<"$file")" = "$old" ] || fail "no room: the file does not hold the old key"
  fi
  printf 'filler' | cryptsetup luksRemoveKey --key-file=- "$img"
  luks rekey "$img" "$name"
  expect_rc "second rekey after a slot was freed" 0
  check "second rekey did not rotate again" 2 "$(version_of "$name")"
  server_key "$name"
  expect_opens "second rekey: the new key opens" "$img" "$key" yes
  expect_opens "second rekey: the old key does not" "$img" "$old" no
  expect_opens "second rekey: the recovery passphrase does" "$img" "$recovery" yes
  [ ! -e "$file" ] || fail "second rekey: the old key file stayed"

  # Runs stopped at some point leave the old key's file; the next rekey resumes from there.
  # Stopped before the rotation: it starts over. Stopped after the new slot was added: only
  # the old slot goes, and the key is not rotated again.
  local stop_at
  for stop_at in before-rotation after-adding; do
    img=$work/stopped-$stop_at.img name=stopped-$stop_at
    enrolled "$img" luks2 "$name"
    server_key "$name"
    old=$key
    file=$(state_file "$img" "$name")
    mkdir -p "$DISKWARDEN_LUKS_RUN_DIR"
    printf '%s' "$old" >"$file" && chmod 0400 "$file"
    if [ "$stop_at" = after-adding ]; then
      "$DISKWARDEN" rotate-key --name "$name" >/dev/null 2>&1
      server_key "$name"
      cryptsetup luksAddKey --pbkdf pbkdf2 --pbkdf-force-iterations 1000 --key-file /dev/fd/3 \
        "$img" /dev/fd/4 3< <(printf '%s' "$old") 4< <(printf '%s' "$key")
    fi
    luks rekey "$img" "$name"
    expect_rc "stopped $stop_at: rekey resumes" 0
    check "stopped $stop_at: rotated once in all" 2 "$(version_of "$name")"
    server_key "$name"
    expect_opens "stopped $stop_at: the new key opens" "$img" "$key" yes
    expect_opens "stopped $stop_at: the old key does not" "$img" "$old" no
    check "stopped $stop_at: used key slots" 2 "$(used_slots "$img")"
    [ ! -e "$file" ] || fail "stopped $stop_at: the old key file stayed"
  done

  # Every LUKS1 key slot used: refused before the rotation.
  img=$work/luks1-full.img name=luks1-full
  enrolled "$img" luks1 "$name"
  local i
  for i in 2 3 4 5 6 7; do
    cryptsetup luksAddKey --pbkdf-force-iterations 1000 --key-file /dev/fd/3 "$img" /dev/fd/4 \
      3< <(printf '%s' "$recovery") 4< <(printf 'filler%s' "$i")
  done
  check "LUKS1 image full" 8 "$(used_slots "$img")"
  before=$(digest "$img")
  luks rekey "$img" "$name"
  expect_rc "LUKS1 with every slot used" 1
  check "LUKS1 full: message" "diskwarden-luks: every key slot of $img is in use: free one first; nothing changed" "$(tail -n 1 "$work/err")"
  check "LUKS1 full: version unchanged" 1 "$(version_of "$name")"
  check "LUKS1 full: image unchanged" "$before" "$(digest "$img")"
}

test_check() {
  local img=$work/check.img
  enrolled "$img" luks2 checked
  "$DISKWARDEN" get-key --name other >/dev/null 2>&1
  local label name status line setup
  while IFS='|' read -r label name status setup line; do
    [ -z "$setup" ] || dw_baosim_admin PUT state "$setup" >/dev/null
    luks check "$img" "$name"
    expect_rc "check: $label" "$status"
    check "check: $label: line" "$line" "$(<"$work/out")"
    [ -z "$setup" ] || dw_baosim_admin PUT state '{"sealed":false}' >/dev/null
  done <<EOF
the key opens|checked|0||ok: key checked opens key slot 1 of $img
another key|other|1||failed: key other does not open $img
no such key|missing|2||unknown: key missing could not be fetched: key missing does not exist
sealed server|checked|2|{"sealed":true}|unknown: key checked could not be fetched: approle login failed: unexpected HTTP status 503 Service Unavailable
EOF
  dw_baosim_admin GET keys | grep -q '"name":"missing"' && fail "check created the missing key"

  # One check costs one login: the login, the key read, the export of every version, the
  # revocation.
  dw_baosim_admin DELETE requests >/dev/null
  luks check "$img" checked
  check "the requests of one check" "PUT /v1/auth/approle/login
GET /v1/transit/keys/checked
GET /v1/transit/export/encryption-key/checked
PUT /v1/auth/token/revoke-self" \
    "$(dw_baosim_requests)"
}

# Rotated twice on the server: check says behind, update moves the volume to the latest
# version without rotating again, and check says ok.
test_update() {
  local img=$work/update.img name=update old
  enrolled "$img" luks2 "$name"
  server_key "$name"
  old=$key
  "$DISKWARDEN" rotate-key --name "$name" >/dev/null 2>&1 || fail "first rotate-key"
  "$DISKWARDEN" rotate-key --name "$name" >/dev/null 2>&1 || fail "second rotate-key"
  luks check "$img" "$name"
  expect_rc "check after two rotations" 4
  check "check says behind" \
    "behind: key $name version 1 opens key slot 1 of $img; the server's latest is 3" \
    "$(<"$work/out")"
  luks update "$img" "$name"
  expect_rc "update" 0
  check "update rotated nothing" 3 "$(version_of "$name")"
  server_key "$name"
  expect_opens "update: the latest key opens" "$img" "$key" yes
  expect_opens "update: the old key does not" "$img" "$old" no
  expect_opens "update: the recovery passphrase does" "$img" "$recovery" yes
  check "update: used key slots" 2 "$(used_slots "$img")"
  luks check "$img" "$name"
  expect_rc "check after update" 0
  check "check says ok" "ok: key $name opens key slot 2 of $img" "$(<"$work/out")"
  luks update "$img" "$name"
  expect_rc "update on the latest" 0
  check "update on the latest says so" \
    "current: key $name version 3 opens key slot 2 of $img" "$(<"$work/out")"
}

# Two roles with the shipped policies: the boot role (the one boot configurations hold) checks,
# reports and follows rotations, and is refused creating and rotating keys; the administration
# role enrols and rotates.
test_roles() {
  local img=$work/roles.img name=roles dir=$work/roles admin boot boot_secret
  dw_baosim_stop
  mkdir -p "$dir"
  boot_secret=boot-secret-$RANDOM$RANDOM
  (
    umask 077
    printf 'admin-role admin-secret-%s diskwarden-admin %s\nboot-role %s diskwarden-boot %s\n' \
      "$RANDOM$RANDOM" "$DW_SOURCE_DIR/examples/policies/diskwarden-admin.hcl" "$boot_secret" \
      "$DW_SOURCE_DIR/examples/policies/diskwarden-boot.hcl" >"$dir/roles"
  )
  dw_baosim_start "$dir" --roles-file "$dir/roles" || {
    fail "baosim with two roles did not start"
    return
  }
  admin=$DW_CONF boot=$dir/boot.toml
  sed -e 's/^app_role_id = .*/app_role_id = "boot-role"/' \
    -e "s/^app_role_secret_id = .*/app_role_secret_id = \"$boot_secret\"/" "$admin" >"$boot"
  format "$img" luks2

  VAULT_DMCRYPT_CONF=$boot luks enroll "$img" "$name" --key-file -
  expect_rc "boot role: enroll of a new key" 1
  check "boot role: enroll's refusal" "diskwarden-luks: could not create key $name: could not create key. Err: Error making API request.; nothing changed" \
    "$(grep -a 'could not create key' "$work/err")"
  check "boot role: no key made" "" "$(dw_baosim_key_names)"
  VAULT_DMCRYPT_CONF=$admin luks enroll "$img" "$name" --key-file -
  expect_rc "admin role: enroll" 0
  VAULT_DMCRYPT_CONF=$boot "$DISKWARDEN" rotate-key --name "$name" >/dev/null 2>&1
  check "boot role: rotate-key refused" 1 "$?"
  VAULT_DMCRYPT_CONF=$boot luks rekey "$img" "$name"
  expect_rc "boot role: rekey refused" 1
  VAULT_DMCRYPT_CONF=$admin "$DISKWARDEN" rotate-key --name "$name" >/dev/null 2>&1 || fail "admin role: rotate-key"
  VAULT_DMCRYPT_CONF=$boot luks check "$img" "$name"
  expect_rc "boot role: check says behind" 4
  VAULT_DMCRYPT_CONF=$boot luks status "$img"
  expect_rc "boot role: status says behind" 4
  VAULT_DMCRYPT_CONF=$boot luks update "$img" "$name"
  expect_rc "boot role: update" 0
  VAULT_DMCRYPT_CONF=$boot luks check "$img" "$name"
  expect_rc "boot role: check after the update" 0
}

# trace OUTFILE COMMAND...: the programs COMMAND starts (with their environments) and every
# byte it writes, traced into OUTFILE with the file each descriptor names. LeakSanitizer
# cannot work under a tracer, so a sanitizer build would fail every traced run.
trace() {
  local out=$1
  shift
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -qq -y -v -s 65536 -o "$out" \
    -e trace=execve,write,writev,pwrite64,sendto,sendmsg "$@"
}

# Traces enroll, rekey and check: they start no program, and no key text reaches an argument
# list, an environment or any written byte, but the recovery file's.
test_secrets() {
  local img=$work/secrets.img name=secret old trace=$work/trace
  format "$img" luks2
  runs=$((runs + 1))
  printf '%s' "$recovery" | trace "$trace" "$luks" enroll "$img" "$name" --key-file - \
    >"$work/run$runs.out" 2>"$work/run$runs.err"
  server_key "$name"
  old=$key
  runs=$((runs + 1))
  trace "$trace.rekey" "$luks" rekey "$img" "$name" \
    >"$work/run$runs.out" 2>"$work/run$runs.err"
  cat "$trace.rekey" >>"$trace"
  server_key "$name"
  runs=$((runs + 1))
  trace "$trace.check" "$luks" check "$img" "$name" \
    >"$work/run$runs.out" 2>"$work/run$runs.err"
  cat "$trace.check" >>"$trace"
  expect_opens "traced runs did their work" "$img" "$key" yes
  check "programs started by the three runs" 3 "$(grep -c '^[0-9]* *execve(' "$trace")"
  check "the recovery file was written" 1 \
    "$(grep -c "^[0-9]* *write([0-9]*<$DISKWARDEN_LUKS_RUN_DIR/\.[^>/]*\.$name\.old\.[0-9]*>" "$trace")"
  local t k found=no
  t=$(grep -v "^[0-9]* *write([0-9]*<$DISKWARDEN_LUKS_RUN_DIR/" "$trace")
  for k in "$old" "$key" "$recovery"; do
    [[ $t == *"$k"* ]] && found=yes
  done
  check "no key text in any argument list, environment or other write" no "$found"
}

# The whole command set under a language that cryptsetup has translations for: every outcome
# and every line is the same as under the C locale.
test_locale() {
  local lang=de_DE.UTF-8
  if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
    localedef -i de_DE -f UTF-8 "$lang" 2>/dev/null || skip "cannot make the locale $lang"
  fi
  # The locale is real: cryptsetup itself speaks German under it.
  LC_ALL=$lang cryptsetup open --test-passphrase --key-file /dev/null "$work/none" 2>&1 |
    grep -q 'existiert nicht' || fail "cryptsetup does not speak German under $lang"
  local img run out
  for run in C "$lang"; do
    img=$work/locale-${run%%.*}.img
    format "$img" luks2
    for out in "enroll $img lang-${run%%.*} --key-file -" "check $img lang-${run%%.*}" \
      "rekey $img lang-${run%%.*}" "check $img lang-${run%%.*}"; do
      # shellcheck disable=SC2086 # the words of a command line
      LC_ALL=$run LANGUAGE=de luks $out
      expect_rc "$run: ${out%% *}" 0
      sed -e "s|$img|IMG|g" -e "s|lang-${run%%.*}|NAME|g" -e "s|lang\\\\x2d${run%%.*}|NAME|g" \
        -e 's/UUID=[0-9a-f-]*/UUID=U/' -e 's|/[^ ]*\.old|FILE|' "$work/out" "$work/err" \
        >>"$work/locale-${run%%.*}.txt"
    done
  done
  check "the same lines under $lang as under C" "$(<"$work/locale-C.txt")" \
    "$(<"$work/locale-de_DE.txt")"
}

case $group in
  enroll | rekey | faults | check | update | roles | secrets | locale) "test_$group" ;;
  *)
    echo "unknown group $group" >&2
    exit 2
    ;;
esac

# No run of diskwarden-luks wrote a key text on its streams.
leaked=0
for f in "$work"/run*; do
  [ -e "$f" ] || continue
  text=$(<"$f")
  for k in "${keys[@]}"; do
    [[ $text == *"$k"* ]] && leaked=$((leaked + 1))
  done
done
check "outputs holding a key text" 0 "$leaked"
checks_done "luks $group"
