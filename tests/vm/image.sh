# The guest image of scripts/vm-test.sh: a Debian 12 tree made by mmdebstrap from this machine's
# own apt sources (no address in our tree), the package installed into it as users install it,
# and our guest harness; cached under CACHE, keyed by a hash of all that goes into it.
# Source it from bash; it needs log and die from the caller.
#
#   chroot_run DIR COMMAND...     runs COMMAND in the tree DIR with /proc, /sys and /dev
#   vm_image CACHE DEB [dracut]   sets VM_IMAGE to the image directory (built when missing):
#                                 tree/ (the guest's files), vmlinuz, kver; with initramfs-tools,
#                                 or with dracut (a systemd initrd) when asked
# shellcheck shell=bash disable=SC2034  # VM_IMAGE is for the caller

vm_guest_pkgs=linux-image-amd64,systemd-sysv,udev,cryptsetup,cryptsetup-initramfs,initramfs-tools,busybox,ifupdown,isc-dhcp-client,iproute2,kmod,libcurl4,libssl3,e2fsprogs,procps,libtss2-esys-3.0.2-0,libtss2-rc0,libtss2-tctildr0
# dracut replaces initramfs-tools; the booted system's network is systemd-networkd's there, which
# dracut's network module needs D-Bus for
vm_dracut_pkgs=linux-image-amd64,systemd-sysv,udev,dbus,cryptsetup,dracut,dracut-network,iproute2,kmod,libcurl4,libssl3,e2fsprogs,procps,libtss2-esys-3.0.2-0,libtss2-rc0,libtss2-tctildr0
vm_sources=/etc/apt/sources.list.d/debian.sources

chroot_run() {
  local dir=$1 rc=0
  shift
  mount -t proc proc "$dir/proc" && mount --rbind /sys "$dir/sys" && mount --rbind /dev "$dir/dev" || return 1
  chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@" || rc=$?
  umount -R "$dir/dev" "$dir/sys" "$dir/proc"
  return "$rc"
}

vm_image() {
  local cache=$1 deb=$2 flavour=${3:-} here tree_key image_key tree image t kver pkgs=$vm_guest_pkgs prefix=''
  [ -z "$flavour" ] || pkgs=$vm_dracut_pkgs prefix=$flavour-
  here=$(dirname "${BASH_SOURCE[0]}")
  tree_key=$( (echo "$pkgs" && cat "$vm_sources") | sha256sum | cut -c1-16)
  image_key=$( (echo "$tree_key" && cat "$deb" "$here/image.sh" "$here"/guest/*) | sha256sum | cut -c1-16)
  tree=$cache/${prefix}tree-$tree_key
  image=$cache/${prefix}image-$image_key
  VM_IMAGE=$image
  [ ! -d "$image" ] || return 0
  if [ ! -d "$tree" ]; then
    log "building the guest tree (mmdebstrap)"
    rm -rf "$tree.tmp"
    # (INITRD=No: dracut's generic image of the kernel's install is of no use here, the suite
    # makes its own)
    env ${flavour:+INITRD=No} mmdebstrap --quiet --variant=apt --include="$pkgs" bookworm "$tree.tmp" "$vm_sources" ||
      die "mmdebstrap failed"
    mv "$tree.tmp" "$tree"
  fi
  log "building the guest image"
  # older images and trees are of no further use
  find "$cache" -maxdepth 1 \( -name "${prefix}image-*" -o -name "${prefix}tree-*" \) ! -name "${image##*/}" \
    ! -name "${tree##*/}" -exec rm -rf {} +
  mkdir -p "$image.tmp"
  cp -a "$tree" "$image.tmp/tree"
  t=$image.tmp/tree
  if [ -z "$flavour" ]; then
    # cryptsetup's hook then includes the volumes marked "initramfs" without a mounted root, as
    # in the chroot where the suite builds the root volume's initramfs
    echo CRYPTSETUP=y >>"$t/etc/cryptsetup-initramfs/conf-hook"
    # Only the modules these guests need: the per-run initramfs builds in seconds, not minutes.
    sed -i 's/^MODULES=.*/MODULES=list/' "$t/etc/initramfs-tools/initramfs.conf"
    printf '%s\n' virtio_pci virtio_blk virtio_net ext4 dm_crypt xts >>"$t/etc/initramfs-tools/modules"
  else
    # Debian's dracut makes generic images, where the module comes in when asked, as the
    # manual says; the booted system takes its address by DHCP
    echo 'add_dracutmodules+=" diskwarden "' >"$t/etc/dracut.conf.d/diskwarden.conf"
    printf '[Match]\nName=eth0\n[Network]\nDHCP=ipv4\n' >"$t/etc/systemd/network/20-eth0.network"
    chroot "$t" systemctl enable systemd-networkd.service >/dev/null 2>&1 || die "cannot enable systemd-networkd"
  fi
  cp "$deb" "$t/tmp/diskwarden.deb"
  chroot_run "$t" env ${flavour:+INITRD=No} dpkg -i /tmp/diskwarden.deb >"$image.tmp/dpkg.log" 2>&1 ||
    die "dpkg -i failed: $(tail -n 20 "$image.tmp/dpkg.log")"
  rm -f "$t/tmp/diskwarden.deb"
  install -m 0755 "$here/guest/dw-vmtest" "$t/usr/local/sbin/dw-vmtest"
  install -m 0644 "$here/guest/dw-vmtest.service" "$t/etc/systemd/system/dw-vmtest.service"
  ln -sf /etc/systemd/system/dw-vmtest.service "$t/etc/systemd/system/multi-user.target.wants/dw-vmtest.service"
  echo dwvm >"$t/etc/hostname"
  chroot "$t" passwd -dq root
  kver=$(basename "$(ls -d "$t"/lib/modules/*)")
  cp "$t/boot/vmlinuz-$kver" "$image.tmp/vmlinuz"
  echo "$kver" >"$image.tmp/kver"
  mv "$image.tmp" "$image"
}
