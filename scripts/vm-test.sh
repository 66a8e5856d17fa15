#!/usr/bin/env bash
# Boots Debian 12 virtual machines with the package installed and checks both unlock paths:
# the root volume through the initramfs keyscript, a data volume through diskwarden-key@ in late
# boot, and a second system whose root volume a dracut initrd opens. The cases are the table in
# tests/vm/cases.sh; --help says how to run them. DW_VM_ACCEL=kvm uses KVM (TCG by default: KVM
# guests hang on these machines). DW_VM_LANES guests boot at once (default 2: each takes one host
# core under TCG).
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
# shellcheck source=tests/vm/boot.sh
. tests/vm/boot.sh
# shellcheck source=tests/vm/cases.sh
. tests/vm/cases.sh

log() { printf 'vm-test: %s\n' "$*"; }
die() {
  log "$*" >&2
  exit 1
}

# vm_case_field NAME N: field N of the case's row (2 system, 3 minutes, 4 what it proves)
vm_case_field() {
  local row
  for row in "${vm_cases[@]}"; do
    [ "${row%%|*}" != "$1" ] || { cut -d'|' -f"$2" <<<"$row" && return 0; }
  done
  return 1
}
usage() {
  local row names=()
  for row in "${vm_cases[@]}"; do names+=("${row%%|*}"); done
  printf 'usage: scripts/vm-test.sh [--list] [CASE...]\n'
  printf 'Boots the cases named (default: all, in this order): %s\n' "${names[*]}"
  printf -- '--list prints each case: name, system, minutes, what it proves.\n'
  printf 'Run it as root; DW_VM_LANES (default 2) guests boot at once, DW_VM_ACCEL=kvm uses KVM.\n'
}
cases=()
for a in "$@"; do
  case $a in
    -h | --help)
      usage
      exit 0
      ;;
    --list)
      for row in "${vm_cases[@]}"; do
        IFS='|' read -r name system minutes what <<<"$row"
        printf '%s\t%s\t%s\t%s\n' "$name" "$system" "$minutes" "$what"
      done
      exit 0
      ;;
    *)
      vm_case_field "$a" 1 >/dev/null || {
        usage >&2
        die "no case named '$a'"
      }
      cases+=("$a")
      ;;
  esac
done
if [ "${#cases[@]}" -eq 0 ]; then
  for row in "${vm_cases[@]}"; do cases+=("${row%%|*}"); done
fi

suite_start=$SECONDS
cache=$root/build/vm
mkdir -p "$cache"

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

# ---- the cases ------------------------------------------------------------------------------------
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

# run_case NAME: its function, with every boot setting fresh
run_case() {
  local c=$1 system start=$SECONDS
  # What boot reads, as a case function may change it. Every boot reads the shared disks through
  # a snapshot (its writes vanish when it ends), so that lanes can boot them at once; a case that
  # must keep what a boot wrote gives its own disk with snapshot off. The result disk's size: past
  # 1 MiB it is kept for what the guest wrote there. tpm_state: a software TPM's directory.
  # answer: type the recovery passphrase at prompts; events: see on_console; watch_pat: a console
  # pattern whose first sight after the last event is timed into watch_s.
  local root_disk=$run/root.img root_snapshot=on data_disk=$run/data.img data_snapshot=on
  local vmlinuz=$image/vmlinuz initrd=$run/initrd.img dracut_args='' tpm_state='' result_size=1M
  local answer=yes watch_pat='' events=()
  # what a boot leaves for the checks
  local typed=0 boot_status='' boot_wall=0 watch_s='' faults=()
  serve up
  system=$(vm_case_field "$c" 2)
  if [ "$system" = dracut ] && ! dracut_system; then
    verdict "$c"
    return 0
  fi
  "case_${c//-/_}"
  log "$c: $((SECONDS - start)) s in all (the table says about $(vm_case_field "$c" 3) min)"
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

accel=${DW_VM_ACCEL:-tcg}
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
