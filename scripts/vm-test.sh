#!/usr/bin/env bash
# Boots Debian 12 virtual machines with the package installed and checks both unlock paths:
# the root volume through the initramfs keyscript, a data volume through diskwarden-key@ in late
# boot. Usage: scripts/vm-test.sh [CASE...] (default: all, longest first). DW_VM_ACCEL=kvm uses
# KVM (TCG by default: KVM guests hang on these machines). DW_VM_LANES guests boot at once
# (default 2: each takes one host core under TCG).
#
# The guest image is built with mmdebstrap from this machine's own apt sources and cached under
# build/vm, keyed by a hash of everything that goes into it. The guests reach nothing but the
# baosim this script starts on loopback: qemu user networking with restrict=on and one guestfwd
# to a relay that connects to 127.0.0.1 only. Layout and guest side: tests/vm/.
# shellcheck disable=SC2015  # A && B || fail
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=tests/lib/baosim.sh
. tests/lib/baosim.sh

suite_start=$SECONDS
cache=$root/build/vm
mkdir -p "$cache"

log() { printf 'vm-test: %s\n' "$*"; }
die() {
  log "$*" >&2
  exit 1
}

# What the host needs, installed when missing (CI starts from a bare machine).
need_pkgs=(mmdebstrap qemu-system-x86 qemu-utils socat e2fsprogs cryptsetup-bin openssl curl swtpm)
missing=()
for p in "${need_pkgs[@]}"; do
  dpkg-query -W -f '${Status}\n' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The package as users get it, and baosim from the build tree.
# (rebuilt when missing or older than any tracked file)
debs=(dist/diskwarden_*_amd64.deb)
newest=$(git ls-files -z | xargs -0 stat -c %Y 2>/dev/null | sort -n | tail -n 1)
if [ ! -e "${debs[0]}" ] || [ "${newest:-0}" -gt "$(stat -c %Y "${debs[0]}")" ]; then
  bash scripts/package.sh
fi
debs=(dist/diskwarden_*_amd64.deb)
[ "${#debs[@]}" -eq 1 ] || die "expected one dist/diskwarden_*_amd64.deb, found ${#debs[@]}"
deb=${debs[0]}

# ---- the image ---------------------------------------------------------------------------------
. tests/vm/image.sh
t0=$SECONDS
vm_image "$cache" "$deb"
image=$VM_IMAGE
image_time=$((SECONDS - t0))
export DW_BUILD_DIR=${DW_BUILD_DIR:-build/default}
if [ ! -x "$DW_BUILD_DIR/tools/baosim/baosim" ] || [ ! -x "$DW_BUILD_DIR/cmd/diskwarden" ] ||
  [ ! -x "$DW_BUILD_DIR/luks/diskwarden-luks" ]; then
  [ -f "$DW_BUILD_DIR/build.ninja" ] || cmake --preset default >/dev/null
  cmake --build "$DW_BUILD_DIR" --target baosim diskwarden diskwarden-luks -j2 >/dev/null
fi
log "image ready in $image_time s ($image)"

# ---- one run: servers, keys, disks ---------------------------------------------------------------
run=$(mktemp -d "$cache/run.XXXXXX")
lane_pids=()
other_pids=()
cleanup() {
  local p
  for p in "${lane_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # the guests and console readers each lane started
  cat "$run"/lane*/pids 2>/dev/null | xargs -r kill 2>/dev/null || true
  for p in "${other_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  dw_baosim_stop
  # a chroot cut short leaves its mounts: never remove through them
  findmnt -rn -o TARGET | grep "^$run/" | sort -r | xargs -r umount -R -l 2>/dev/null || true
  rm -rf --one-file-system "$run"
}
trap cleanup EXIT

# Servers behind the guest-side address, all with the same certificate: the real one, one that
# knows the role with another secret ID (a wrong secret ID), one with the roles but no keys (a
# key missing), one whose data0 key the rotation case rotates while other lanes boot with the
# real one's, and one whose keys the follow case rotates before its boots. Each lane's relay
# connects to the one its port file names. Every server has two roles: the administrator's
# (first: the host's own calls) and the boot role that the guests' configuration holds, which
# may only read keys and export them; on the rotation case's server the guests' role may do
# everything, as its rekey in a booted guest rotates the key.
bao=$run/bao
mkdir -p "$bao"
# The server certificate carries the guest-side address too.
dw_make_certs "$bao" IP:10.0.2.100 || die "cannot make the certificates"
random_id() { head -c "$1" /dev/urandom | base64 | tr -d '/+=\n'; }
(
  umask 077
  admin=vmadmin-$(random_id 6) role=vmrole-$(random_id 6)
  admin_line="$admin $(random_id 18) diskwarden-admin $root/examples/policies/diskwarden-admin.hcl"
  boot_id=$(random_id 18)
  printf '%s\n%s %s diskwarden-boot %s\n' "$admin_line" "$role" "$boot_id" \
    "$root/examples/policies/diskwarden-boot.hcl" >"$bao/roles"
  mkdir -p "$run/bao-wrong_id" "$run/bao-no_keys" "$run/bao-rotate" "$run/bao-follow"
  printf '%s\n%s %s diskwarden-boot %s\n' "$admin_line" "$role" "$(random_id 18)" \
    "$root/examples/policies/diskwarden-boot.hcl" >"$run/bao-wrong_id/roles"
  cp "$bao/roles" "$run/bao-no_keys/roles"
  cp "$bao/roles" "$run/bao-follow/roles"
  printf '%s\n%s %s diskwarden\n' "$admin_line" "$role" "$boot_id" >"$run/bao-rotate/roles"
)
for s in wrong_id no_keys rotate follow; do
  cp "$bao/ca.pem" "$bao/ca.key" "$bao/server.pem" "$bao/server.key" "$run/bao-$s/"
  dw_baosim_start "$run/bao-$s" --roles-file "$run/bao-$s/roles" || die "baosim ($s) did not start"
  other_pids+=("$BAOSIM_PID")
done
dw_baosim_start "$bao" --roles-file "$bao/roles" || die "baosim did not start"
# use_server DIR: the admin calls and host_key talk to the server in DIR
use_server() {
  BAOSIM_DIR=$1
  BAOSIM_ADDR="https://127.0.0.1:$(cat "$1/port")"
  DW_CONF=$1/diskwarden.toml
}

# bao_call METHOD PATH [BODY]: one request of the server's own API as the administrator's role
# (logged in, then revoked); the secret ID and the token only ever in files of mode 0600
bao_call() {
  local dir=$run/call ok=0
  (
    umask 077
    mkdir -p "$dir"
    sed -n 's/^app_role_id = "\(.*\)"$/{"role_id":"\1",/p; s/^app_role_secret_id = "\(.*\)"$/"secret_id":"\1"}/p' \
      "$DW_CONF" | tr -d '\n' >"$dir/login"
    curl -sS --cacert "$BAOSIM_DIR/ca.pem" -X PUT --data-binary "@$dir/login" \
      "$BAOSIM_ADDR/v1/auth/approle/login" | sed -n 's/.*"client_token":"\([^"]*\)".*/X-Vault-Token: \1/p' >"$dir/token"
  )
  [ -s "$dir/token" ] || ok=1
  [ "$ok" = 1 ] || curl -sSf -o /dev/null --cacert "$BAOSIM_DIR/ca.pem" -H "@$dir/token" -X "$1" \
    ${3:+--data-binary "$3"} "$BAOSIM_ADDR/v1/$2" || ok=1
  [ ! -s "$dir/token" ] || curl -sS -o /dev/null --cacert "$BAOSIM_DIR/ca.pem" -H "@$dir/token" \
    -X PUT "$BAOSIM_ADDR/v1/auth/token/revoke-self" || true
  rm -rf "$dir"
  return "$ok"
}

# host_key NAME: the key as the server gives it now (made when missing; never printed)
host_key() { VAULT_DMCRYPT_CONF=$DW_CONF timeout 20 "$DW_BUILD_DIR/cmd/diskwarden" get-key --name "$1" 2>/dev/null; }

# The installed system: the guest tree with the package, set up as its administrator would, on
# the host (the initramfs in a chroot at native speed; update-initramfs under TCG takes minutes).
t0=$SECONDS
tree=$run/tree
cp -a "$image/tree" "$tree"
root_uuid=$(cat /proc/sys/kernel/random/uuid)
data_uuid=$(cat /proc/sys/kernel/random/uuid)
(umask 077 && random_id 24 >"$run/recovery")
# configure TREE: the configuration, the CA file and the fetch settings, as the administrator
# writes them
configure() {
  (
    umask 077
    # the boot role's line
    { read -r _ && read -r role_id secret_id _; } <"$bao/roles"
    printf 'vault_addr = "https://10.0.2.100:8200"\nvault_ca_cert = "/etc/diskwarden/ca.pem"\napp_role_id = "%s"\napp_role_secret_id = "%s"\n' \
      "$role_id" "$secret_id" >"$1/etc/diskwarden/diskwarden.toml"
  )
  install -m 0644 "$bao/ca.pem" "$1/etc/diskwarden/ca.pem"
  # A shorter fetch window than the default keeps the server-down boots short.
  printf 'DISKWARDEN_FETCH_TIMEOUT=%s\nDISKWARDEN_FETCH_PAUSE=3\nDISKWARDEN_CALL_TIMEOUT=10\n' "$window" \
    >"$1/etc/default/diskwarden"
}
window=45
configure "$tree"
# The root volume's line as the manual gives it: "none" (the key named after the volume) keeps
# systemd's generator quiet about the key file; "initramfs" lets cryptsetup's hook include it
# from a chroot.
cat >"$tree/etc/crypttab" <<EOF2
root UUID=$root_uuid none luks,initramfs,keyscript=/usr/lib/diskwarden/keyscript
data0 UUID=$data_uuid none _netdev
EOF2
printf '/dev/mapper/root / ext4 errors=remount-ro 0 1\n/dev/mapper/data0 /srv/data ext4 _netdev,nofail 0 2\n' >"$tree/etc/fstab"
mkdir -p "$tree/srv/data"
# The booted system's own network: a static address other than the initramfs's DHCP lease.
printf 'auto lo\niface lo inet loopback\nauto eth0\niface eth0 inet static\n  address 10.0.2.20/24\n  gateway 10.0.2.2\n' \
  >"$tree/etc/network/interfaces"
systemctl --root="$tree" enable diskwarden-key@data0.service >/dev/null 2>&1 || die "cannot enable the key unit"
kver=$(cat "$image/kver")
chroot_run "$tree" update-initramfs -u -k "$kver" >"$run/initramfs.log" 2>&1 ||
  die "update-initramfs failed: $(tail -n 20 "$run/initramfs.log")"
initrd=$run/initrd.img
cp "$tree/boot/initrd.img-$kver" "$initrd"
initrd_mode=$(stat -c %a "$tree/boot/initrd.img-$kver")
log "initramfs built in $((SECONDS - t0)) s (mode $initrd_mode)"

# luks_image IMG DIR UUID KEYNAME: IMG holds DIR's files as ext4, encrypted in place on the host
# (cryptsetup's offline encryption needs no device-mapper): the recovery passphrase in one key
# slot and the server's key in another. The slots use pbkdf2 with few iterations: argon2 under
# TCG takes long on every unlock.
luks_image() {
  local img=$1 mb
  mb=$(($(du -sm "$2" | cut -f1) * 12 / 10 + 64))
  rm -f "$img"
  truncate -s "$((mb + 32))M" "$img"
  mke2fs -q -t ext4 -d "$2" "$img" "${mb}M" || return 1
  cryptsetup reencrypt --encrypt --type luks2 --reduce-device-size 32M --uuid "$3" --batch-mode \
    --pbkdf pbkdf2 --pbkdf-force-iterations 1000 --key-file "$run/recovery" "$img" >/dev/null || return 1
  (umask 077 && host_key "$4" >"$run/$4.key") || return 1
  cryptsetup luksAddKey --batch-mode --pbkdf pbkdf2 --pbkdf-force-iterations 1000 \
    --key-file "$run/recovery" "$img" "$run/$4.key" || return 1
  rm -f "$run/$4.key"
}
t0=$SECONDS
luks_image "$run/root.img" "$tree" "$root_uuid" root || die "cannot make the root volume"
mkdir "$run/data" && echo "written at install" >"$run/data/canary"
luks_image "$run/data.img" "$run/data" "$data_uuid" data0 || die "cannot make the data volume"
rm -rf "$tree" "$run/data"
log "volumes made in $((SECONDS - t0)) s"

# The same system with dracut instead, where a systemd initrd opens the root volume: its own
# image, the root volume alone, named on the kernel command line as a generic initrd needs it,
# its key unit enabled; the initrd made in a chroot as for the other. It is made while the first
# guests boot; its cases wait for it.
droot_uuid=$(cat /proc/sys/kernel/random/uuid)
dinitrd=$run/dracut-initrd.img
dracut_made() {
  local tree=$run/dtree kver dimage
  (vm_image "$cache" "$deb" dracut) || return 1
  vm_image "$cache" "$deb" dracut
  dimage=$VM_IMAGE
  echo "$dimage" >"$run/dracut.image"
  cp -a "$dimage/tree" "$tree"
  configure "$tree"
  echo "root UUID=$droot_uuid none luks" >"$tree/etc/crypttab"
  echo '/dev/mapper/root / ext4 errors=remount-ro 0 1' >"$tree/etc/fstab"
  systemctl --root="$tree" enable diskwarden-key@root.service >/dev/null 2>&1 || return 1
  kver=$(cat "$dimage/kver")
  chroot_run "$tree" dracut --force --kver "$kver" "/boot/initrd.img-$kver" || return 1
  cp "$tree/boot/initrd.img-$kver" "$dinitrd"
  stat -c %a "$tree/boot/initrd.img-$kver" >"$run/dracut.mode"
  luks_image "$run/dracut-root.img" "$tree" "$droot_uuid" root || return 1
  rm -rf --one-file-system "$tree"
}
(
  t0=$SECONDS
  if dracut_made >"$run/dracut.log" 2>&1; then
    log "dracut system made in $((SECONDS - t0)) s (initrd mode $(cat "$run/dracut.mode"))"
    touch "$run/dracut.ready"
  else
    touch "$run/dracut.failed"
  fi
) &
other_pids+=($!)

# ---- booting --------------------------------------------------------------------------------------
accel=${DW_VM_ACCEL:-tcg}
typed=0
lane=
qemu_pid=
cat_pid=
# Every boot reads the shared disks through a snapshot (its writes vanish when it ends), so that
# lanes can boot them at once; a case that must keep what a boot wrote gives its own data disk.
data_disk=$run/data.img
data_snapshot=on
root_disk=$run/root.img
root_snapshot=on
# a software TPM with its state in this directory, when set
tpm_state=
vmlinuz=$image/vmlinuz
# the result disk's size; past 1 MiB it is kept as $run/NAME.disk for what the guest wrote there
result_size=1M
# boot NAME CASE LIMIT [KERNEL-ARGS]: one guest until it powers off or LIMIT seconds pass; the
# console in $run/NAME.console, the result disk's text in $run/NAME.result. The caller's
# on_console hook (called about once a second with the seconds since start) drives the server
# and types at prompts.
boot() {
  local name=$1 case=$2 limit=$3 args=${4:-}
  local con=$run/$name.console serial=$run/$name.serial result=$run/$name.result.img
  local drives=(-drive "file=$root_disk,format=raw,if=virtio,cache=unsafe,snapshot=$root_snapshot"
    -drive "file=$data_disk,format=raw,if=virtio,cache=unsafe,snapshot=$data_snapshot"
    -drive "file=$result,format=raw,if=virtio,cache=unsafe")
  local kernel_args="console=ttyS0 net.ifnames=0 panic=-1 root=/dev/mapper/root ip=dhcp dw.case=$case $args"
  rm -f "$result" "$serial.in" "$serial.out"
  truncate -s "$result_size" "$result"
  mkfifo "$serial.in" "$serial.out"
  cat "$serial.out" >"$con" &
  cat_pid=$!
  local tpm=() tpm_pid='' i
  if [ -n "$tpm_state" ]; then
    mkdir -p "$tpm_state"
    rm -f "$tpm_state/sock"
    swtpm socket --tpm2 --tpmstate "dir=$tpm_state" --ctrl "type=unixio,path=$tpm_state/sock" --terminate \
      >"$run/$name.swtpm.log" 2>&1 &
    tpm_pid=$!
    for ((i = 0; i < 50; i++)); do
      [ -S "$tpm_state/sock" ] && break
      sleep 0.1
    done
    tpm=(-chardev "socket,id=chrtpm,path=$tpm_state/sock" -tpmdev "emulator,id=tpm0,chardev=chrtpm"
      -device "tpm-tis,tpmdev=tpm0")
  fi
  qemu-system-x86_64 -accel "$accel" -m 1024 -smp 1 -nodefaults -display none -monitor none \
    -no-reboot -serial "pipe:$serial" -kernel "$vmlinuz" -initrd "$initrd" -append "$kernel_args" \
    "${drives[@]}" "${tpm[@]}" \
    -netdev "user,id=n0,restrict=on,guestfwd=tcp:10.0.2.100:8200-cmd:$lane/relay" \
    -device virtio-net-pci,netdev=n0 >"$run/$name.qemu.log" 2>&1 &
  qemu_pid=$!
  echo "$qemu_pid $cat_pid $tpm_pid" >"$lane/pids"
  exec {serial_fd}<>"$serial.in"
  typed=0
  local start=$SECONDS status=ended
  while kill -0 "$qemu_pid" 2>/dev/null; do
    if [ $((SECONDS - start)) -ge "$limit" ]; then
      status="killed at its limit of $limit s"
      kill "$qemu_pid" 2>/dev/null || true
      break
    fi
    on_console "$name" "$con" $((SECONDS - start))
    sleep 1
  done
  wait "$qemu_pid" 2>/dev/null || true
  qemu_pid=
  exec {serial_fd}>&-
  sleep 0.2
  kill "$cat_pid" 2>/dev/null || true
  wait "$cat_pid" 2>/dev/null || true
  cat_pid=
  if [ -n "$tpm_pid" ]; then
    kill "$tpm_pid" 2>/dev/null || true
    wait "$tpm_pid" 2>/dev/null || true
  fi
  : >"$lane/pids"
  rm -f "$serial.in" "$serial.out"
  head -c 1M "$result" | tr -d '\0' >"$run/$name.result"
  if [ "$result_size" = 1M ]; then rm -f "$result"; else mv "$result" "$run/$name.disk"; fi
  grep -q "DW-VMTEST-DONE $case" "$con" || status="$status, no end marker"
  boot_status=$status
  boot_wall=$((SECONDS - start))
}

# type_at_prompts CONSOLE: types the recovery passphrase once for each passphrase prompt seen
prompts_seen() { grep -acE 'Please unlock disk|Please enter passphrase for disk' "$1" || true; }
type_at_prompts() {
  local seen
  seen=$(prompts_seen "$1")
  while [ "$typed" -lt "$seen" ]; do
    sleep 1
    printf '%s\r' "$(cat "$run/recovery")" >&"$serial_fd"
    typed=$((typed + 1))
  done
}

# result NAME KEY: a value the guest recorded
result() { sed -n "s/^$2=//p" "$run/$1.result" | head -n 1; }
section() { sed -n "/^--- $2\$/,/^--- /p" "$run/$1.result" | sed '1d;/^--- /d'; }

faults=()
fail() { faults+=("$*"); }
# seconds TIMES: the sum of systemd's time spans ("1min 2.345s", "830ms"), in seconds
seconds() {
  awk '{ for (i = 1; i <= NF; i++) {
      v = $i + 0
      if ($i ~ /min$/) t += v * 60; else if ($i ~ /ms$/) t += v / 1000; else t += v
    } } END { printf "%.1f", t }' <<<"$1"
}
# verdict NAME: prints the case's line and its guest times in one write (lanes share the
# terminal), records it
verdict() {
  local name=$1 times d k1 k2 kernel initrd text
  times="wall $boot_wall s"
  d=$(result "$name" data_unlocked_at)
  k1=$(result "$name" key_unit_start)
  k2=$(result "$name" key_unit_exit)
  # a systemd initrd counts apart; initramfs-tools' time is the kernel's
  kernel=$(section "$name" systemd-analyze | sed -n 's/.* in \(.*\) (kernel).*/\1/p')
  initrd=$(section "$name" systemd-analyze | sed -n 's/.*(kernel) + \(.*\) (initrd).*/\1/p')
  [ -z "$kernel" ] || times+="; kernel start to real root $(seconds "$kernel $initrd")s"
  [ -z "$d" ] || times+="; kernel start to data0 unlocked ${d}s"
  [ -z "$k1" ] || [ -z "$k2" ] || times+="; key unit $(awk -v a="$k1" -v b="$k2" 'BEGIN { printf "%.1f", b - a }')s"
  if [ "${#faults[@]}" -eq 0 ]; then
    printf 'PASSED %-10s (%s)\n' "$name" "$times"
    echo "passed $name" >>"$run/verdicts"
    return 0
  fi
  mkdir -p "$cache/failed"
  cp "$run/$name.console" "$run/$name.result" "$cache/failed/" 2>/dev/null || true
  text=$(printf 'FAILED %-10s (%s)\n' "$name" "$times" && printf '  - %s\n' "${faults[@]}" &&
    printf '  console kept in %s\n' "$cache/failed/$name.console")
  printf '%s\n' "$text"
  echo "failed $name" >>"$run/verdicts"
  faults=()
}

# expect_booted NAME PROMPTS: the common checks of a boot that should end with data0 mounted
expect_booted() {
  [ "$(result "$1" data_mounted)" = yes ] || fail "data0 not mounted"
  [ "$(result "$1" canary)" = "written at install" ] || fail "data0 does not hold the file written at install"
  expect_root_booted "$@"
}
# expect_root_booted NAME PROMPTS: those of a boot that should end on the unlocked root volume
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

# ---- the cases ------------------------------------------------------------------------------------
cases=("$@")
# longest first, so that the lanes end close together
# (the dracut cases after some others: their image is made meanwhile)
[ "${#cases[@]}" -gt 0 ] || cases=(d h tpm c dracut-tpm follow root-late lasting dracut-late dracut-d e ab)

# Drives of the cases: events that change what the guest reaches (PATTERN|DELAY|ACTION: DELAY
# seconds after PATTERN shows on the console, an empty one at once; each in turn), and whether to
# type the recovery passphrase at prompts. ACTION: down (refused), up (the real server), or the
# name of another server.
answer=yes
events=()
ev_i=0
ev_at=
# watch_pat: a console pattern whose first sight after the last event is timed (watch_s, host
# seconds from that event)
watch_pat=
watch_s=
last_event_at=
serve() {
  case $1 in
    down) touch "$lane/down" ;;
    up) cat "$bao/port" >"$lane/port" && rm -f "$lane/down" ;;
    *) cat "$run/bao-$1/port" >"$lane/port" && rm -f "$lane/down" ;;
  esac
}
on_console() {
  local con=$2 now=$3 pat delay action
  while [ "$ev_i" -lt "${#events[@]}" ]; do
    IFS='|' read -r pat delay action <<<"${events[ev_i]}"
    if [ -z "$ev_at" ]; then
      [ -z "$pat" ] || grep -aq -- "$pat" "$con" || break
      ev_at=$((now + delay))
    fi
    [ "$now" -ge "$ev_at" ] || break
    serve "$action"
    log "$1: server $action at $now s"
    ev_i=$((ev_i + 1)) ev_at='' last_event_at=$now
  done
  if [ -n "$watch_pat" ] && [ -z "$watch_s" ] && [ "$ev_i" -ge "${#events[@]}" ] && grep -aq -- "$watch_pat" "$con"; then
    watch_s=$((now - last_event_at))
  fi
  [ "$answer" != yes ] || type_at_prompts "$con"
}

gave_up() { section "$1" "key unit journal" | grep -q "$2"; }
dracut_args=
# dracut_system: the next boots are the dracut system's, once it is made
dracut_system() {
  local i
  for ((i = 0; i < 1500; i++)); do
    [ -e "$run/dracut.ready" ] || [ -e "$run/dracut.failed" ] && break
    sleep 1
  done
  [ -e "$run/dracut.ready" ] || {
    fail "the dracut system was not made: $(tail -n 10 "$run/dracut.log")"
    return 1
  }
  root_disk=$run/dracut-root.img vmlinuz=$(cat "$run/dracut.image")/vmlinuz initrd=$dinitrd
  dracut_args="rd.luks.name=$droot_uuid=root"
}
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
  verdict "$1"
}
# expect_copied NAME PROMPTS: a boot of the sealed disks with another TPM ends at the typed prompts
expect_copied() {
  [ "$boot_status" = ended ] || fail "guest: $boot_status"
  [ "$(result "$1" root_source)" = /dev/mapper/root ] || fail "root is not /dev/mapper/root"
  [ "$typed" -eq "$2" ] || fail "$typed passphrase prompts answered, expected $2"
  ! gave_up "$1" 'key fetched' || fail "the key unit fetched the key with another TPM"
  [ -z "$(result "$1" key_file_left)" ] || fail "key file left in /run/cryptsetup-keys.d"
}
# run_case CASE: boots it and gives its verdicts
run_case() {
  local c=$1 warnings
  serve up
  answer=yes events=() ev_i=0 ev_at='' watch_pat='' watch_s='' last_event_at=0
  data_disk=$run/data.img data_snapshot=on root_disk=$run/root.img root_snapshot=on tpm_state=''
  initrd=$run/initrd.img result_size=1M vmlinuz=$image/vmlinuz dracut_args=
  case $c in
    dracut*)
      dracut_system || {
        boot_wall=0
        verdict "$c"
        return 0
      }
      ;;
  esac
  case $c in
    ab)
      # a: data volume in late boot; b: root volume through the keyscript; f: network hand-over
      boot ab ab 400
      expect_booted ab 0
      [ "$initrd_mode" = 600 ] || fail "the initramfs image on /boot is mode $initrd_mode, not 0600"
      gave_up ab 'try 1: key fetched' || fail "the key unit journal has no fetch on the first try"
      [ "$(section ab "key unit journal" | grep -c 'key fetched')" = 1 ] || fail "the key unit fetched more than once"
      ! grep -aq 'Please unlock disk' "$run/ab.console" || fail "the initramfs asked for a passphrase"
      ! section ab addresses | grep -q '10\.0\.2\.15/' || fail "the initramfs's DHCP address is left: $(section ab addresses | grep 10.0.2.15)"
      section ab addresses | grep -q '10\.0\.2\.20/' || fail "the booted system's own address is missing"
      [ -z "$(result ab net_conf_left)" ] || fail "the initramfs's lease file is left: $(result ab net_conf_left)"
      # systemd-cryptsetup's notes on the root line's options are documented as harmless
      warnings=$(section ab "cryptsetup warnings" | grep -v "unknown /etc/crypttab option '\(initramfs\|keyscript=[^']*\)', ignoring" || true)
      [ -z "$warnings" ] || fail "crypttab warnings in the journal: $(tr '\n' ' ' <<<"$warnings")"
      ;;
    d)
      # server gone: both paths give up after their window; the recovery passphrase is typed
      events=("|0|down" "DW-VMTEST-GATHER|0|up")
      boot d d 900 dw.wait=600
      expect_booted d 2
      gave_up d 'gave up after' || fail "the key unit did not give up after its window"
      ;;
    lasting)
      # lasting failures give up at once and the prompt follows: a wrong secret ID in the
      # initramfs, a key missing in late boot (and nothing creates it)
      events=("|0|wrong_id" "Welcome to|0|no_keys" "DW-VMTEST-GATHER|0|up")
      boot lasting d 600 dw.wait=400
      expect_booted lasting 2
      grep -aq '^root: .*gave up at once' "$run/lasting.console" || fail "the keyscript did not give up at once"
      gave_up lasting 'gave up at once' || fail "the key unit did not give up at once"
      use_server "$run/bao-no_keys"
      ! dw_baosim_admin GET keys | grep -q '"name":"data0"' || fail "the key unit created the missing key"
      use_server "$bao"
      ;;
    c)
      # server late: down until 30 s after each path's network is up
      events=("|0|down" "IP-Config: eth0 complete|30|up" "Welcome to|0|down" "Starting.*diskwarden-key@da|30|up")
      boot c c 600
      expect_booted c 0
      grep -aq '^root: try [0-9]*: key fetched' "$run/c.console" && ! grep -aq '^root: try 1: key fetched' "$run/c.console" ||
        fail "the root volume's key was not fetched after failed tries"
      gave_up c 'key fetched' && ! gave_up c 'try 1: key fetched' || fail "data0's key was not fetched after failed tries"
      ;;
    h)
      # server back after the window, late boot: nobody types, the agent answers the request
      answer=no
      events=("Welcome to|0|down" "Starting.*diskwarden-key@da|100|up")
      boot h h 700 dw.wait=500
      expect_booted h 0
      gave_up h 'gave up after' || fail "the key unit did not give up (the server was not down long enough)"
      ;;
    root-late)
      # server back after the window, initramfs-tools: the keyscript hands over to the prompt,
      # the answerer keeps fetching in the background and answers it; nobody types
      answer=no
      events=("|0|down" "Please unlock disk|60|up")
      watch_pat='root: try [0-9]*: answered'
      boot root-late late 600
      expect_booted root-late 0
      grep -aq 'Please unlock disk' "$run/root-late.console" || fail "no prompt was shown"
      [ -n "$watch_s" ] || fail "the answerer did not say it answered"
      log "root-late: server back to the root's prompt answered: ${watch_s:-?} s (host clock)"
      ;;
    dracut-late)
      # the same in a systemd initrd: the key unit gives up, the answerer answers the request
      answer=no
      events=("|0|down" "Please enter passphrase for disk|60|up")
      watch_pat='Finished.*Cryptography Setup for root'
      boot dracut-late dracut 600 "$dracut_args dw.wait=400"
      expect_root_booted dracut-late 0
      gave_up dracut-late 'gave up after' || fail "the initrd's key unit did not give up after its window"
      [ -n "$watch_s" ] || fail "the root volume's unlock was not seen on the console"
      log "dracut-late: server back to the root volume unlocked: ${watch_s:-?} s (host clock)"
      ;;
    e)
      # rotation: rekey in a booted guest, then a reboot opens with the new version only. Late
      # boot meets the rotation's own server; both boots use a data disk of their own that keeps
      # what the first wrote, with a slot for that server's key.
      data_disk=$run/e-data.img data_snapshot=off
      cp "$run/data.img" "$data_disk"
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
      use_server "$bao"
      verdict e-rekey
      serve up
      ev_i=0 ev_at=''
      boot e e 400
      expect_booted e 0
      ;;
    follow)
      # rotation on the server costs no boot: both volumes enrolled with a token for version 1 on
      # a server of their own, both keys rotated there before the first boot; the boot fetches
      # each token's version, the update timer's service (boot role only) moves both to the
      # latest; then the old versions are retired on the server and the next boot needs the
      # latest alone. Both boots keep their disks.
      root_disk=$run/follow-root.img root_snapshot=off data_disk=$run/follow-data.img data_snapshot=off
      cp --sparse=always "$run/root.img" "$root_disk"
      cp --sparse=always "$run/data.img" "$data_disk"
      use_server "$run/bao-follow"
      local v
      for v in root:"$root_disk" data0:"$data_disk"; do
        VAULT_DMCRYPT_CONF=$DW_CONF DISKWARDEN_LUKS_RUN_DIR=$run/luks-run timeout 60 \
          "$DW_BUILD_DIR/luks/diskwarden-luks" enroll "${v#*:}" "${v%%:*}" --key-file "$run/recovery" \
          >"$run/follow-enroll.log" 2>&1 || fail "enroll ${v%%:*}: $(tail -n 3 "$run/follow-enroll.log")"
        VAULT_DMCRYPT_CONF=$DW_CONF timeout 20 "$DW_BUILD_DIR/cmd/diskwarden" rotate-key --name "${v%%:*}" \
          >/dev/null 2>&1 || fail "cannot rotate ${v%%:*}"
      done
      use_server "$bao"
      events=("|0|follow")
      boot follow-1 follow 500
      expect_booted follow-1 0
      # (no prompt, so the enrolled versions opened both; a slow first try may need a second)
      grep -aq '^root: try [0-9]*: key fetched' "$run/follow-1.console" || fail "the keyscript did not fetch root's enrolled version"
      gave_up follow-1 'key fetched' || fail "the key unit did not fetch data0's enrolled version"
      [ "$(result follow-1 update)" = ok ] || fail "the update service failed: $(section follow-1 update | tail -n 5)"
      [ "$(result follow-1 status_after)" = 0 ] || fail "status after the update: $(section follow-1 status | tail -n 3)"
      verdict follow-1
      use_server "$run/bao-follow"
      for v in root data0; do
        bao_call POST "transit/keys/$v/config" '{"min_decryption_version":2}' || fail "cannot retire $v's version 1"
      done
      use_server "$bao"
      ev_i=0 ev_at=''
      boot follow follow 500
      expect_booted follow 0
      grep -aq '^root: try [0-9]*: key fetched' "$run/follow.console" || fail "the keyscript did not fetch root's key after the retirement"
      gave_up follow 'key fetched' || fail "the key unit did not fetch data0's key after the retirement"
      [ "$(result follow status_before)" = 0 ] || fail "status after the retirement: $(section follow status | tail -n 3)"
      ;;
    tpm)
      # the configuration sealed to the machine's TPM: made in a booted guest with the initramfs
      # made again there, it unlocks both volumes on the next boot; the same disks with a fresh
      # TPM (a copied disk) fall back to the prompts
      seal_boot tpm "$run/root.img"
      boot tpm sealed 500
      expect_booted tpm 0
      grep -aq '^root: try 1: key fetched' "$run/tpm.console" || fail "the keyscript did not fetch with the sealed configuration"
      expect_sealed tpm
      tpm_state=$run/tpm-fresh
      boot tpm-copied sealed 600 dw.wait=400
      c='tpm-copied'
      [ "$(result tpm-copied data_mounted)" = yes ] || fail "data0 not mounted after the typed passphrase"
      expect_copied tpm-copied 2
      grep -aq '^root: .*gave up at once' "$run/tpm-copied.console" || fail "the keyscript did not give up at once"
      ;;
    dracut-d)
      # server gone: the initrd's key unit gives up after its window, the typed passphrase boots
      events=("|0|down" "DW-VMTEST-GATHER|0|up")
      boot dracut-d dracut 600 "$dracut_args dw.wait=400"
      expect_root_booted dracut-d 1
      gave_up dracut-d 'gave up after' || fail "the initrd's key unit did not give up after its window"
      ;;
    dracut-tpm)
      # sealed to the TPM, the initrd made again by dracut in the guest (for this machine only):
      # the systemd initrd unlocks the root volume; with a fresh TPM the prompt follows
      seal_boot dracut-tpm "$run/dracut-root.img"
      boot dracut-tpm sealed 500 "$dracut_args"
      expect_root_booted dracut-tpm 0
      expect_sealed dracut-tpm
      tpm_state=$run/dracut-tpm-fresh
      boot dracut-tpm-copied sealed 600 "$dracut_args dw.wait=400"
      c='dracut-tpm-copied'
      expect_copied dracut-tpm-copied 1
      ;;
    *)
      fail "unknown case"
      boot_wall=0
      ;;
  esac
  verdict "$c"
}

# run_lane N: boots the cases no other lane has claimed, one after the other
run_lane() {
  lane=$run/lane$1
  mkdir -p "$lane"
  : >"$lane/pids"
  cat >"$lane/relay" <<RELAY
#!/bin/sh
# libslirp runs this once per guest connection: refused while the flag file exists
[ -e '$lane/down' ] && exit 0
exec socat STDIO "TCP:127.0.0.1:\$(cat '$lane/port')"
RELAY
  chmod +x "$lane/relay"
  local c
  for c in "${cases[@]}"; do
    mkdir "$run/claim-$c" 2>/dev/null || continue
    run_case "$c"
  done
}

lanes=${DW_VM_LANES:-2}
: >"$run/verdicts"
for ((i = 1; i <= lanes; i++)); do
  run_lane "$i" &
  lane_pids+=($!)
done
for p in "${lane_pids[@]}"; do wait "$p" || true; done
lane_pids=()

passed=$(sed -n 's/^passed //p' "$run/verdicts" | tr '\n' ' ')
failed=$(sed -n 's/^failed //p' "$run/verdicts" | tr '\n' ' ')
# a lane that died leaves its case without a verdict
for c in "${cases[@]}"; do
  grep -q " $c\$" "$run/verdicts" || failed+="$c(no verdict) "
done
log "image $image_time s; whole suite $((SECONDS - suite_start)) s"
log "passed: ${passed:-none}; failed: ${failed:-none}"
[ -z "$failed" ] && [ -n "$passed" ]
