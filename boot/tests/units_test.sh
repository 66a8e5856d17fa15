#!/usr/bin/env bash
# The install tree and the systemd units, checked offline: cmake --install as a package build
# would (prefix /usr, DESTDIR), systemctl --root enabling one volume, systemd's crypttab and fstab
# generators on sample lines, and systemd-analyze verify on the generated units with ours.
# Usage: units_test.sh BUILD_DIR
# shellcheck disable=SC2015  # A && B || fail
set -u
DW_BUILD_DIR=${1:?usage: units_test.sh BUILD_DIR}
# shellcheck source=SCRIPTDIR/../../tests/lib/check.sh
. "$(dirname "$0")/../../tests/lib/check.sh"
need systemctl systemd-analyze
gen_dir=$(pkg-config --variable=systemdsystemgeneratordir systemd 2>/dev/null || echo /lib/systemd/system-generators)
[ -x "$gen_dir/systemd-cryptsetup-generator" ] || skip "systemd's crypttab generator is missing"
dw_scratch || exit 1
SCRATCH=$DW_SCRATCH
root=$SCRATCH/root

# The paths the units, crypttab and the hook name are where the install puts the files.
DESTDIR=$root cmake --install "$DW_BUILD_DIR" --prefix /usr --component boot >/dev/null || exit 1
for f in usr/libexec/diskwarden/fetch-key usr/lib/diskwarden/keyscript \
  usr/share/initramfs-tools/hooks/diskwarden usr/share/initramfs-tools/scripts/local-bottom/diskwarden \
  usr/lib/dracut/modules.d/90diskwarden/module-setup.sh; do
  [ -x "$root/$f" ] || fail "not installed as a program: /$f"
done
units=/usr/lib/systemd/system
for f in "$units/diskwarden-key@.service" "$units/diskwarden-key-remove@.service" "$units/diskwarden-key-agent@.service" \
  "$units/diskwarden-update.service" "$units/diskwarden-update.timer" \
  /usr/share/initramfs-tools/conf-hooks.d/zz-diskwarden /usr/share/diskwarden/initrd-conf.sh \
  /usr/lib/dracut/modules.d/90diskwarden/key-initrd.conf /usr/lib/dracut/modules.d/90diskwarden/key-remove-initrd.conf \
  /usr/lib/dracut/modules.d/90diskwarden/key-agent-initrd.conf; do
  [ -f "$root$f" ] || fail "not installed: $f"
done
# (/etc/default when the build was configured for the prefix /usr, as a package build is)
[ -n "$(find "$root" -path '*/etc/default/diskwarden')" ] || fail "the settings file is not installed"
exec_path=$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$root$units/diskwarden-key@.service")
[ -x "$root$exec_path" ] || fail "the unit runs $exec_path, which the install does not provide"
# the answerer is fetch-key's mode, and no unit keeps a directory that instances would share
[ "$(sed -n 's/^ExecStart=//p' "$root$units/diskwarden-key-agent@.service")" = "$exec_path --answer --console %I" ] ||
  fail "the agent unit does not run fetch-key --answer --console"
! grep -q '^RuntimeDirectory=' "$root$units/diskwarden-key-agent@.service" || fail "the agent unit keeps a runtime directory"

# The update unit runs diskwarden-luks where its install rule puts it.
DESTDIR=$root cmake -DCMAKE_INSTALL_PREFIX=/usr -P "$DW_BUILD_DIR/luks/cmake_install.cmake" >/dev/null || exit 1
update_exec=$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$root$units/diskwarden-update.service")
[ -x "$root$update_exec" ] || fail "the update unit runs $update_exec, which the install does not provide"

# Enabling one volume is one command, and it hooks our three units to that volume's cryptsetup unit.
systemctl --root="$root" enable diskwarden-key@data0.service >/dev/null 2>&1 || fail "enable failed"
wants=$root/etc/systemd/system/systemd-cryptsetup@data0.service.wants
for u in diskwarden-key@data0.service diskwarden-key-remove@data0.service diskwarden-key-agent@data0.service; do
  [ -L "$wants/$u" ] || fail "enable did not hook $u to systemd-cryptsetup@data0.service"
done

# The daily update is one command too.
systemctl --root="$root" enable diskwarden-update.timer >/dev/null 2>&1 || fail "enable of the timer failed"
[ -L "$root/etc/systemd/system/timers.target.wants/diskwarden-update.timer" ] ||
  fail "enable did not hook diskwarden-update.timer to timers.target"

# The shipped units name their helpers under /usr; verify checks that programs exist on this
# machine, so test drop-ins point them at the installed copies.
for u in "diskwarden-key:$exec_path" "diskwarden-key-agent:$exec_path --answer --console"; do
  mkdir -p "$SCRATCH/over/${u%%:*}@.service.d"
  printf '[Service]\nExecStart=\nExecStart=%s %%I\n' "$root${u#*:}" >"$SCRATCH/over/${u%%:*}@.service.d/test.conf"
done
mkdir -p "$SCRATCH/over/diskwarden-update.service.d"
printf '[Service]\nExecStart=\nExecStart=%s update --all\n' "$root$update_exec" >"$SCRATCH/over/diskwarden-update.service.d/test.conf"

# verify_lines NAME CRYPTTAB_LINE FSTAB_LINE: what systemd-analyze verify says about the units
# the generators make from these lines, together with ours
verify_lines() {
  local out=$SCRATCH/$1
  mkdir -p "$out"
  printf '%s\n' "$2" >"$out/crypttab"
  printf '%s\n' "$3" >"$out/fstab"
  SYSTEMD_CRYPTTAB=$out/crypttab "$gen_dir/systemd-cryptsetup-generator" "$out" "$out" "$out" &&
    SYSTEMD_FSTAB=$out/fstab "$gen_dir/systemd-fstab-generator" "$out" "$out" "$out" ||
    fail "$1: a generator failed"
  SYSTEMD_UNIT_PATH=$root$units:$SCRATCH/over:$root/etc/systemd/system:$out: \
    systemd-analyze verify --man=no systemd-cryptsetup@data0.service srv-data.mount \
    diskwarden-key@data0.service diskwarden-key-remove@data0.service diskwarden-key-agent@data0.service \
    diskwarden-update.service diskwarden-update.timer 2>&1
}

uuid=UUID=0b8ae7c5-6dd8-4bd0-9b0a-7a3b9e1e2c11
good=$(verify_lines netdev "data0 $uuid none _netdev" "/dev/mapper/data0 /srv/data ext4 _netdev,nofail 0 2")
echo "verify, crypttab with _netdev: ${good:-no findings}"
if grep -qiE 'diskwarden|ordering cycle' <<<"$good"; then
  fail "findings about our units or a cycle with _netdev"
fi
# The check can fail: without _netdev the volume is needed before the network is up.
bad=$(verify_lines local "data0 $uuid none" "/dev/mapper/data0 /srv/data ext4 defaults 0 2")
grep -q 'ordering cycle' <<<"$bad" && echo "verify, crypttab without _netdev: an ordering cycle, as it must" ||
  fail "no ordering cycle found without _netdev: $bad"

# The sandboxing as systemd scores it (lower is tighter), read from the summary line of
# systemd-analyze security, on copies named as instances; a change that loosens a unit fails here.
mkdir "$SCRATCH/security"
for limit in diskwarden-key:2.4 diskwarden-key-remove:0.9 diskwarden-key-agent:4.0; do
  unit=${limit%%:*}@data0.service
  cp "$root$units/${limit%%:*}@.service" "$SCRATCH/security/$unit"
  score=$(cd "$SCRATCH/security" && systemd-analyze security --offline=yes "$unit" 2>&1 |
    sed -n "s/.*Overall exposure level for $unit: \([0-9][0-9.]*\) .*/\1/p")
  echo "security, $unit: ${score:-no score}"
  [ -n "$score" ] && awk -v s="$score" -v l="${limit#*:}" 'BEGIN { exit !(s <= l) }' ||
    fail "$unit: exposure ${score:-unknown}, above ${limit#*:}"
done
checks_done units
