# The cases of scripts/vm-test.sh: one row of vm_cases and one function case_NAME (dashes as
# underscores) each. Source it from bash after tests/vm/boot.sh.
#
# A case function boots one or more guests (boot), checks what they recorded, and gives every
# boot's verdict, the last one named after the case. It changes the boot settings that run_case
# declares fresh for it, and reads the run's $run, $bao, $image, $initrd_mode, $dracut_args,
# $DW_BUILD_DIR; use_server, bao_call and host_key are the run's.
# shellcheck shell=bash disable=SC2015,SC2034,SC2154  # A && B || fail; the settings are run_case's

# name|system|minutes|what it proves: the default order (longest first, so that the lanes end
# close together; the dracut cases after some others, as their system is made meanwhile), the
# list that --list prints and the README and the key unit's manual show (tests/vm/suite_test.sh
# compares them). Minutes: the case's wall time, all its boots, under TCG with two lanes.
vm_cases=(
  "d|initramfs-tools|4|server gone: both volumes give up after their window and the recovery passphrase is typed at both prompts; no answerer is left"
  "h|initramfs-tools|4|server back after the window in late boot: the answerer answers data0's password request, nobody types"
  "tpm|initramfs-tools|8|configuration sealed to a software TPM and the initramfs made again in one boot; the next unlocks both volumes with the plain file gone; the same disks with a fresh TPM fall back to the prompts"
  "c|initramfs-tools|3|server late by 30 s on both paths: both keys fetched after failed tries, no prompt"
  "dracut-tpm|dracut|11|configuration sealed to a software TPM, the initrd made again in the guest: the systemd initrd unlocks the root volume; with a fresh TPM the prompt follows"
  "follow|initramfs-tools|4|keys rotated on the server before boot: each token's version opens its volume, the update service moves both to the latest; old versions retired, the next boot needs the latest alone"
  "root-late|initramfs-tools|4|server back after the window: the answerer answers the root volume's prompt in the initramfs, nobody types"
  "lasting|initramfs-tools|2|lasting failures (a wrong secret ID in the initramfs, a key missing in late boot) give up at once, the prompts follow, nothing creates the key"
  "dracut-late|dracut|4|server back after the window: the answerer answers the root volume's request in the systemd initrd, nobody types"
  "dracut-d|dracut|3|server gone: the initrd's key unit gives up after its window, the typed passphrase boots"
  "e|initramfs-tools|3|a rekey in a booted guest, then a reboot opens data0 with the new version alone"
  "ab|initramfs-tools|2|server up: both volumes unlock on the first try with no prompt; the network is handed over; no crypttab warnings"
)

# ---- checks several cases share --------------------------------------------------------------

# expect_booted NAME PROMPTS: a boot that should end with data0 mounted
expect_booted() {
  [ "$(result "$1" data_mounted)" = yes ] || fail "data0 not mounted"
  [ "$(result "$1" canary)" = "written at install" ] || fail "data0 does not hold the file written at install"
  expect_root_booted "$@"
}
# expect_root_booted NAME PROMPTS: a boot that should end on the unlocked root volume, nothing
# of the keys left
expect_root_booted() {
  local name=$1
  [ "$boot_status" = ended ] || fail "guest: $boot_status"
  [ "$(result "$name" root_source)" = /dev/mapper/root ] || fail "root is not /dev/mapper/root"
  [ -z "$(result "$name" key_file_left)" ] || fail "key file left in /run/cryptsetup-keys.d: $(result "$name" key_file_left)"
  [ -z "$(result "$name" diskwarden_run_dir)" ] || fail "files left in /run/diskwarden"
  [ "$(result "$name" secret_lines)" = 3 ] || fail "the guest could not gather the secrets to look for"
  [ -z "$(result "$name" secrets_in_run)" ] || fail "a secret is left in /run: $(result "$name" secrets_in_run)"
  [ "$(result "$name" secrets_in_journal)" = 0 ] || fail "a secret is in the journal"
  [ "$typed" -eq "$2" ] || fail "$typed passphrase prompts answered, expected $2"
  [ "$(result "$name" answerer_left)" = 0 ] || fail "an answerer is still running: $(result "$name" answerer_left)"
}
# gave_up NAME PATTERN: the key unit's journal holds PATTERN
gave_up() { section "$1" "key unit journal" | grep -q "$2"; }

# seal_boot NAME ROOT: boots a copy of ROOT with a TPM of its own, where the guest seals the
# configuration to it and makes its initramfs again; the next boots use both
seal_boot() {
  root_disk=$run/$1-root.img root_snapshot=off tpm_state=$run/$1-state
  cp --sparse=always "$2" "$root_disk"
  result_size=128M
  boot "$1-seal" seal 900 "$dracut_args"
  result_size=1M
  if [ -z "$dracut_args" ]; then
    expect_booted "$1-seal" 0
  else
    # the plain configuration's boot: the systemd initrd fetches the key, nobody types
    expect_root_booted "$1-seal" 0
    [ "$(cat "$run/dracut.mode")" = 600 ] || fail "the initrd image on /boot is mode $(cat "$run/dracut.mode"), not 0600"
    gave_up "$1-seal" 'try 1: key fetched' || fail "the initrd's key unit journal has no fetch on the first try"
    ! grep -aq 'Please enter passphrase' "$run/$1-seal.console" || fail "the initrd asked for a passphrase"
  fi
  [ "$(result "$1-seal" seal)" = ok ] || fail "sealing failed: $(section "$1-seal" seal | tail -n 5)"
  [ "$(result "$1-seal" initramfs)" = ok ] || fail "making the initramfs failed: $(section "$1-seal" initramfs | tail -n 5)"
  [ "$(result "$1-seal" initrd_sealed)" = 1 ] && [ "$(result "$1-seal" initrd_plain)" = 0 ] ||
    fail "the initramfs does not hold the sealed credential alone"
  initrd=$run/$1-initrd.img
  dd if="$run/$1-seal.disk" of="$initrd" iflag=skip_bytes,count_bytes skip=1M \
    count="$(result "$1-seal" initrd_bytes)" status=none || fail "cannot take the new initramfs"
  rm -f "$run/$1-seal.disk"
  log "$1-seal: the initramfs made again in $(result "$1-seal" initramfs_s) s"
  verdict "$1-seal"
}
# expect_sealed NAME: the key unit fetched with the sealed configuration, which alone is left
expect_sealed() {
  gave_up "$1" 'try 1: key fetched' || fail "the key unit did not fetch with the sealed configuration"
  [ "$(result "$1" plain_conf)" = absent ] || fail "the plain configuration is still there"
  [ "$(result "$1" luks_check)" = ok ] || fail "diskwarden-luks check failed: $(section "$1" "luks check" | tail -n 3)"
  [ "$(result "$1" secret_on_root)" = 0 ] || fail "the secret ID is on the root device: $(result "$1" secret_on_root)"
}
# expect_copied NAME PROMPTS: a boot of the sealed disks with another TPM ends at the typed prompts
expect_copied() {
  [ "$boot_status" = ended ] || fail "guest: $boot_status"
  [ "$(result "$1" root_source)" = /dev/mapper/root ] || fail "root is not /dev/mapper/root"
  [ "$typed" -eq "$2" ] || fail "$typed passphrase prompts answered, expected $2"
  ! gave_up "$1" 'key fetched' || fail "the key unit fetched the key with another TPM"
  [ -z "$(result "$1" key_file_left)" ] || fail "key file left in /run/cryptsetup-keys.d"
}

# ---- the cases ---------------------------------------------------------------------------------

case_ab() {
  local warnings
  boot ab ab 400
  expect_booted ab 0
  [ "$initrd_mode" = 600 ] || fail "the initramfs image on /boot is mode $initrd_mode, not 0600"
  gave_up ab 'try 1: key fetched' || fail "the key unit journal has no fetch on the first try"
  [ "$(section ab "key unit journal" | grep -c 'key fetched')" = 1 ] || fail "the key unit fetched more than once"
  [ "$(result ab key_unit_result)" = success ] || fail "the key unit's result: $(result ab key_unit_result)"
  ! grep -aq 'Please unlock disk' "$run/ab.console" || fail "the initramfs asked for a passphrase"
  ! section ab addresses | grep -q '10\.0\.2\.15/' || fail "the initramfs's DHCP address is left: $(section ab addresses | grep 10.0.2.15)"
  section ab addresses | grep -q '10\.0\.2\.20/' || fail "the booted system's own address is missing"
  [ -z "$(result ab net_conf_left)" ] || fail "the initramfs's lease file is left: $(result ab net_conf_left)"
  # systemd-cryptsetup's notes on the root line's options are documented as harmless
  warnings=$(section ab "cryptsetup warnings" | grep -v "unknown /etc/crypttab option '\(initramfs\|keyscript=[^']*\)', ignoring" || true)
  [ -z "$warnings" ] || fail "crypttab warnings in the journal: $(tr '\n' ' ' <<<"$warnings")"
  verdict ab
}

case_d() {
  events=("|0|down" "DW-VMTEST-GATHER|0|up")
  boot d d 900 dw.wait=600
  expect_booted d 2
  gave_up d 'gave up after' || fail "the key unit did not give up after its window"
  verdict d
}

case_lasting() {
  events=("|0|wrong_id" "Welcome to|0|no_keys" "DW-VMTEST-GATHER|0|up")
  boot lasting d 600 dw.wait=400
  expect_booted lasting 2
  grep -aq '^root: .*gave up at once' "$run/lasting.console" || fail "the keyscript did not give up at once"
  gave_up lasting 'gave up at once' || fail "the key unit did not give up at once"
  local DW_CONF BAOSIM_DIR BAOSIM_ADDR
  use_server "$run/bao-no_keys"
  ! dw_baosim_admin GET keys | grep -q '"name":"data0"' || fail "the key unit created the missing key"
  verdict lasting
}

case_c() {
  # down until 30 s after each path's network is up
  events=("|0|down" "IP-Config: eth0 complete|30|up" "Welcome to|0|down" "Starting.*diskwarden-key@da|30|up")
  boot c c 600
  expect_booted c 0
  grep -aq '^root: try [0-9]*: key fetched' "$run/c.console" && ! grep -aq '^root: try 1: key fetched' "$run/c.console" ||
    fail "the root volume's key was not fetched after failed tries"
  gave_up c 'key fetched' && ! gave_up c 'try 1: key fetched' || fail "data0's key was not fetched after failed tries"
  verdict c
}

case_h() {
  answer=no
  events=("Welcome to|0|down" "Starting.*diskwarden-key@da|100|up")
  boot h h 700 dw.wait=500
  expect_booted h 0
  gave_up h 'gave up after' || fail "the key unit did not give up (the server was not down long enough)"
  verdict h
}

case_root_late() {
  # the keyscript hands over to the prompt, the answerer keeps fetching in the background
  answer=no
  events=("|0|down" "Please unlock disk|60|up")
  watch_pat='root: try [0-9]*: answered'
  boot root-late late 600
  expect_booted root-late 0
  grep -aq 'Please unlock disk' "$run/root-late.console" || fail "no prompt was shown"
  [ -n "$watch_s" ] || fail "the answerer did not say it answered"
  log "root-late: server back to the root's prompt answered: ${watch_s:-?} s (host clock)"
  verdict root-late
}

case_dracut_late() {
  answer=no
  events=("|0|down" "Please enter passphrase for disk|60|up")
  watch_pat='Finished.*Cryptography Setup for root'
  boot dracut-late dracut 600 "$dracut_args dw.wait=400"
  expect_root_booted dracut-late 0
  gave_up dracut-late 'gave up after' || fail "the initrd's key unit did not give up after its window"
  [ -n "$watch_s" ] || fail "the root volume's unlock was not seen on the console"
  log "dracut-late: server back to the root volume unlocked: ${watch_s:-?} s (host clock)"
  verdict dracut-late
}

case_e() {
  # Late boot meets the rotation's own server; both boots use a data disk of their own that
  # keeps what the first wrote, with a slot for that server's key.
  data_disk=$run/e-data.img data_snapshot=off
  cp "$run/data.img" "$data_disk"
  local DW_CONF BAOSIM_DIR BAOSIM_ADDR
  use_server "$run/bao-rotate"
  (umask 077 && host_key data0 >"$run/old.key") || fail "cannot fetch data0's key"
  cryptsetup luksAddKey --batch-mode --pbkdf pbkdf2 --pbkdf-force-iterations 1000 \
    --key-file "$run/recovery" "$data_disk" "$run/old.key" || fail "cannot add the rotation server's key"
  events=("Welcome to|0|rotate")
  boot e-rekey rekey 500
  expect_booted e-rekey 0
  [ "$(result e-rekey rekey)" = ok ] || fail "diskwarden-luks rekey failed: $(section e-rekey rekey | tail -n 5)"
  (umask 077 && host_key data0 >"$run/new.key") || fail "cannot fetch data0's key"
  cmp -s "$run/old.key" "$run/new.key" && fail "the key did not change"
  cryptsetup open --test-passphrase --key-file="$run/old.key" "$data_disk" 2>/dev/null &&
    fail "the old version still opens data0"
  cryptsetup open --test-passphrase --key-file="$run/new.key" "$data_disk" 2>/dev/null ||
    fail "the new version does not open data0"
  rm -f "$run/old.key" "$run/new.key"
  verdict e-rekey
  serve up
  boot e e 400
  expect_booted e 0
  verdict e
}

case_follow() {
  # Both volumes enrolled with a token for version 1 on a server of their own, both keys rotated
  # there before the first boot. Both boots keep their disks.
  root_disk=$run/follow-root.img root_snapshot=off data_disk=$run/follow-data.img data_snapshot=off
  cp --sparse=always "$run/root.img" "$root_disk"
  cp --sparse=always "$run/data.img" "$data_disk"
  local DW_CONF BAOSIM_DIR BAOSIM_ADDR v
  use_server "$run/bao-follow"
  for v in root:"$root_disk" data0:"$data_disk"; do
    VAULT_DMCRYPT_CONF=$DW_CONF DISKWARDEN_LUKS_RUN_DIR=$run/luks-run timeout 60 \
      "$DW_BUILD_DIR/luks/diskwarden-luks" enroll "${v#*:}" "${v%%:*}" --key-file "$run/recovery" \
      >"$run/follow-enroll.log" 2>&1 || fail "enroll ${v%%:*}: $(tail -n 3 "$run/follow-enroll.log")"
    VAULT_DMCRYPT_CONF=$DW_CONF timeout 20 "$DW_BUILD_DIR/cmd/diskwarden" rotate-key --name "${v%%:*}" \
      >/dev/null 2>&1 || fail "cannot rotate ${v%%:*}"
  done
  events=("|0|follow")
  boot follow-1 follow 500
  expect_booted follow-1 0
  # (no prompt, so the enrolled versions opened both; a slow first try may need a second)
  grep -aq '^root: try [0-9]*: key fetched' "$run/follow-1.console" || fail "the keyscript did not fetch root's enrolled version"
  gave_up follow-1 'key fetched' || fail "the key unit did not fetch data0's enrolled version"
  [ "$(result follow-1 update)" = ok ] || fail "the update service failed: $(section follow-1 update | tail -n 5)"
  [ "$(result follow-1 status_after)" = 0 ] || fail "status after the update: $(section follow-1 "status after" | tail -n 3)"
  verdict follow-1
  for v in root data0; do
    bao_call POST "transit/keys/$v/config" '{"min_decryption_version":2}' || fail "cannot retire $v's version 1"
  done
  boot follow follow 500
  expect_booted follow 0
  grep -aq '^root: try [0-9]*: key fetched' "$run/follow.console" || fail "the keyscript did not fetch root's key after the retirement"
  gave_up follow 'key fetched' || fail "the key unit did not fetch data0's key after the retirement"
  [ "$(result follow status_before)" = 0 ] || fail "status after the retirement: $(section follow status | tail -n 3)"
  verdict follow
}

case_tpm() {
  seal_boot tpm "$run/root.img"
  boot tpm sealed 500
  expect_booted tpm 0
  grep -aq '^root: try 1: key fetched' "$run/tpm.console" || fail "the keyscript did not fetch with the sealed configuration"
  expect_sealed tpm
  verdict tpm
  tpm_state=$run/tpm-fresh
  boot tpm-copied sealed 600 dw.wait=400
  [ "$(result tpm-copied data_mounted)" = yes ] || fail "data0 not mounted after the typed passphrase"
  expect_copied tpm-copied 2
  grep -aq '^root: .*gave up at once' "$run/tpm-copied.console" || fail "the keyscript did not give up at once"
  verdict tpm-copied
}

case_dracut_d() {
  events=("|0|down" "DW-VMTEST-GATHER|0|up")
  boot dracut-d dracut 600 "$dracut_args dw.wait=400"
  expect_root_booted dracut-d 1
  gave_up dracut-d 'gave up after' || fail "the initrd's key unit did not give up after its window"
  verdict dracut-d
}

case_dracut_tpm() {
  # the initrd made again by dracut in the guest, for this machine only
  seal_boot dracut-tpm "$run/dracut-root.img"
  boot dracut-tpm sealed 500 "$dracut_args"
  expect_root_booted dracut-tpm 0
  expect_sealed dracut-tpm
  verdict dracut-tpm
  tpm_state=$run/dracut-tpm-fresh
  boot dracut-tpm-copied sealed 600 "$dracut_args dw.wait=400"
  expect_copied dracut-tpm-copied 1
  verdict dracut-tpm-copied
}
