#!/usr/bin/env bash
# The root volume's network, offline: in a private network namespace, an image tree filled by the
# hook, with a stand-in for initramfs-tools' configure_networking that leaves /run/net-eth0.conf
# as klibc's ipconfig does, naming a DNS responder on 127.0.0.53. With vault_addr a host name,
# the keyscript writes the initramfs's resolv.conf and prints the key; then the local-bottom
# script takes down and flushes only the interface the keyscript brought up, unless told to keep
# it. Usage: initramfs_network_test.sh BUILD_DIR
# shellcheck disable=SC2015  # A && B || fail
set -u
DW_BUILD_DIR=${1:?usage: initramfs_network_test.sh BUILD_DIR}
# shellcheck source=SCRIPTDIR/../../tests/lib/check.sh
. "$(dirname "$0")/../../tests/lib/check.sh"
# shellcheck source=SCRIPTDIR/../../tests/lib/volumes.sh
. "$DW_SOURCE_DIR/tests/lib/volumes.sh"
need_root
need chroot busybox unshare socat cryptsetup openssl curl
hooks=/usr/share/initramfs-tools
[ -r $hooks/hook-functions ] && [ -x $hooks/hooks/zz-busybox ] ||
  skip "initramfs-tools-core or busybox is missing (bash scripts/install-deps.sh installs them)"
if [ -z "${DW_NETNS:-}" ]; then
  unshare -n true 2>/dev/null || skip "cannot make a network namespace here"
  exec unshare -n env DW_NETNS=1 bash "$0" "$@"
fi
ip link set lo up || exit 1

dw_scratch || exit 1
SCRATCH=$DW_SCRATCH
root=$SCRATCH/image
mkdir "$SCRATCH/bao"
dw_make_certs "$SCRATCH/bao" DNS:bao.test && dw_baosim_start "$SCRATCH/bao" || exit 1
socat UDP4-RECVFROM:53,bind=127.0.0.53,fork EXEC:"$DW_SOURCE_DIR/boot/tests/dns_responder.sh" &
dw_on_exit "kill $!"
dw_baosim_admin POST keys '{"name":"vol1"}' >/dev/null
dw_key_of vol1 "$SCRATCH/format.key" && dw_luks_image "$SCRATCH/vol1.img" "$SCRATCH/format.key" || exit 1
sed "s#^vault_addr = .*#vault_addr = \"https://bao.test:$(cat "$SCRATCH/bao/port")\"#" "$DW_CONF" >"$SCRATCH/by-name.toml"
printf 'root UUID=0b8ae7c5-6dd8-4bd0-9b0a-7a3b9e1e2c11 vol1 luks,keyscript=/usr/lib/diskwarden/keyscript\n' \
  >"$SCRATCH/crypttab"
dw_hook_image "$root" "$SCRATCH/by-name.toml" "$SCRATCH/crypttab" || fail "the hook failed: $(cat "$root.err")"
DESTDIR=$root BUSYBOX=y verbose=n sh $hooks/hooks/zz-busybox || exit 1
mkdir -p "$root/dev" "$root/proc" "$root/scripts/local-bottom" "$root/etc/default" &&
  mknod -m 666 "$root/dev/null" c 1 3 && mknod -m 444 "$root/dev/urandom" c 1 9 &&
  mount -t proc proc "$root/proc" || exit 1
dw_on_exit "umount $(printf '%q' "$root/proc")"
cp "$DW_SOURCE_DIR/boot/initramfs-local-bottom" "$root/scripts/local-bottom/diskwarden"
# configure_networking as ipconfig leaves it after a DHCP lease (no resolv.conf), and an ip that
# only logs what it was asked to do
cat >"$root/scripts/functions" <<'SH'
configure_networking() {
  [ -e /run/net-eth0.conf ] && return
  printf "%s\n" "DEVICE='eth0'" "IPV4ADDR='10.0.2.15'" "IPV4DNS0='127.0.0.53'" "IPV4DNS1='0.0.0.0'" \
    "DNSDOMAIN='example.org'" "DOMAINSEARCH=''" >/run/net-eth0.conf
}
SH
ip_bin=$(chroot "$root" /bin/sh -c 'command -v ip') || ip_bin=/bin/ip
rm -f "$root$ip_bin"
printf '#!/bin/sh\necho "ip $*" >>/ip.log\n' >"$root$ip_bin" && chmod +x "$root$ip_bin"

# boot_once SETTINGS: a clean run/etc state, then the keyscript and the local-bottom script
boot_once() {
  rm -rf "$root/run" "$root/etc/resolv.conf" "$root/ip.log"
  mkdir -p "$root/run"
  printf '%s\n' "$1" >"$root/etc/default/diskwarden"
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin CRYPTTAB_NAME=vol1 CRYPTTAB_TRIED=0 \
    DISKWARDEN_ASKPASS=/bin/false DISKWARDEN_FETCH_TIMEOUT=10 /bin/sh /usr/lib/diskwarden/keyscript vol1 \
    >"$SCRATCH/ks.out" 2>"$SCRATCH/ks.err"
  cp "$root/etc/resolv.conf" "$SCRATCH/resolv.conf" 2>/dev/null || : >"$SCRATCH/resolv.conf"
  cp "$root/run/diskwarden/network" "$SCRATCH/record" 2>/dev/null || : >"$SCRATCH/record"
  chroot "$root" /bin/sh /scripts/local-bottom/diskwarden >"$SCRATCH/lb.out" 2>&1 || fail "local-bottom failed"
}

boot_once ''
sed 's/^/  | /' "$SCRATCH/ks.err"
cmp -s "$SCRATCH/ks.out" "$SCRATCH/format.key" && dw_opens "$SCRATCH/vol1.img" - <"$SCRATCH/ks.out" ||
  fail "with vault_addr a host name the keyscript did not print the key"
[ "$(cat "$SCRATCH/resolv.conf")" = $'nameserver 127.0.0.53\nsearch example.org' ] ||
  fail "the keyscript's resolv.conf: $(cat "$SCRATCH/resolv.conf")"
[ "$(cat "$SCRATCH/record")" = eth0 ] || fail "the keyscript did not record eth0: $(cat "$SCRATCH/record")"
grep -qx 'diskwarden: network on eth0 ' "$SCRATCH/ks.err" || fail "the keyscript did not say which interface it used"
[ "$(cat "$root/ip.log" 2>/dev/null)" = $'ip link set dev eth0 down\nip addr flush dev eth0' ] ||
  fail "local-bottom ran: $(cat "$root/ip.log" 2>/dev/null)"
[ ! -e "$root/run/net-eth0.conf" ] && [ ! -e "$root/run/diskwarden" ] ||
  fail "local-bottom left the lease file or its record"
echo "host name in vault_addr, network handed over: checked"

boot_once 'DISKWARDEN_KEEP_NETWORK=yes'
[ ! -e "$root/ip.log" ] && [ -e "$root/run/net-eth0.conf" ] && [ ! -e "$root/run/diskwarden" ] ||
  fail "with DISKWARDEN_KEEP_NETWORK=yes the interface was not kept, or the record stayed"

# A network that was up before the keyscript ran is not ours to take down.
rm -rf "$root/run" "$root/ip.log" && mkdir -p "$root/run" &&
  printf "%s\n" "DEVICE='eth0'" "IPV4DNS0='127.0.0.53'" >"$root/run/net-eth0.conf"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin CRYPTTAB_NAME=vol1 CRYPTTAB_TRIED=0 \
  DISKWARDEN_ASKPASS=/bin/false DISKWARDEN_FETCH_TIMEOUT=10 /bin/sh /usr/lib/diskwarden/keyscript vol1 \
  >"$SCRATCH/ks.out" 2>"$SCRATCH/ks.err"
chroot "$root" /bin/sh /scripts/local-bottom/diskwarden || fail "local-bottom failed"
cmp -s "$SCRATCH/ks.out" "$SCRATCH/format.key" || fail "with the network already up the keyscript did not print the key"
[ ! -e "$root/ip.log" ] && [ -e "$root/run/net-eth0.conf" ] || fail "local-bottom took down a network it did not bring up"
checks_done initramfs-network
