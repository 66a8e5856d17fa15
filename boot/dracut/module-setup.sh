#!/bin/bash
# dracut module: lets a systemd initrd fetch the keys of the volumes it opens from the key server,
# for each volume whose diskwarden-key@VOLUME.service is enabled (the one systemctl enable also
# serves late boot): fetch-key with the libraries it opens at run time, the key units and the
# answerer's (which keeps fetching while the passphrase prompt waits), their
# enablement and their initrd drop-ins, the configuration (0600) or, when it is sealed to the
# machine, the sealed credential with the TPM's drivers and libraries, the CA file, and
# rd.neednet=1. In hostonly mode it comes in by itself and serves the enabled volumes of the
# initrd's crypttab; otherwise it comes in when asked (add_dracutmodules+=" diskwarden ") and
# serves every enabled volume, as the kernel command line names them.
# shellcheck disable=SC2154  # dracut's own variables

dw_fetch_key=/usr/libexec/diskwarden/fetch-key

# dw_enabled: the unit instance names of the volumes whose key unit is enabled
dw_enabled() {
  local link vol
  for link in "$dracutsysrootdir$systemdsystemconfdir"/systemd-cryptsetup@*.service.wants/diskwarden-key@*.service; do
    [[ -L $link ]] || continue
    vol=${link##*/diskwarden-key@}
    printf '%s\n' "${vol%.service}"
  done
}

# dw_sealed_conf: whether the configuration is sealed to the machine (as fetch-key looks for it)
dw_sealed_conf() {
  local store
  [[ -z ${VAULT_DMCRYPT_CONF-} ]] || return 1
  for store in ${DISKWARDEN_CREDSTORES:-/etc/credstore.encrypted /run/credstore.encrypted /usr/lib/credstore.encrypted}; do
    [[ -f $store/diskwarden.toml ]] && return 0
  done
  return 1
}

# Asked for with no volume enabled yet, it adds nothing, and the image is made all the same.
check() {
  [[ -x $dracutsysrootdir$dw_fetch_key ]] || return 1
  [[ $hostonly && -n $(dw_enabled) ]] && return 0
  return 255
}

depends() {
  echo crypt systemd network
}

installkernel() {
  # the TPM's drivers, where the kernel has them as modules
  if dw_sealed_conf; then
    hostonly='' instmods tpm_tis tpm_crb
  fi
  return 0
}

# dw_wants UNIT DEPENDENCY: UNIT wants DEPENDENCY (an instance of one of our templates) in the initrd
dw_wants() {
  local dir=$initdir$systemdsystemconfdir/$1.wants
  mkdir -p "$dir" && ln -sfn "$systemdsystemunitdir/${2%%@*}@.service" "$dir/$2"
}

# dw_in_crypttab VOLUME: whether the initrd's crypttab has a line for VOLUME (a unit instance name)
dw_in_crypttab() {
  local name
  while read -r name _; do
    [[ -n $name && $name != \#* ]] || continue
    [[ $(systemd-escape -- "$name") == "$1" ]] && return 0
  done <"$initdir/etc/crypttab"
  return 1
} 2>/dev/null

# dw_inst_libs DIR LIBRARY...: the libraries in DIR and everything they load; dracut's own
# resolution follows executables only, and libraries are not
dw_inst_libs() {
  local dir=$1 so dep
  shift
  for so in "$@"; do
    [[ -e $dir/$so ]] || {
      dfatal "diskwarden: cannot find $dir/$so, which is opened at run time"
      return 1
    }
    inst_library "$dir/$so" || return 1
    while read -r dep; do
      inst_library "$dep" || return 1
    done < <(ldd "$dir/$so" | sed -n 's#.* => \(/[^ ]*\) .*#\1#p')
  done
}

install() {
  local vol libdir vols=()
  while read -r vol; do
    # hostonly: the volumes of the initrd's own crypttab, which the crypt module wrote just before
    [[ ! $hostonly ]] || dw_in_crypttab "$vol" || continue
    vols+=("$vol")
  done < <(dw_enabled)
  if ((${#vols[@]} == 0)); then
    dinfo "diskwarden: no volume the initrd opens has diskwarden-key@ enabled"
    return 0
  fi

  # shellcheck source=SCRIPTDIR/../initrd-conf.sh
  . "${DISKWARDEN_INITRD_CONF:-/usr/share/diskwarden/initrd-conf.sh}"
  if ! dw_conf_load initrd "$initdir/.no-host-key"; then
    dfatal "diskwarden: $dw_error"
    return 1
  fi

  inst_binary "$dw_fetch_key" || return 1
  # fetch-key opens libcurl and libcrypto only when it needs them, so they do not show in its
  # dependencies: they come from the directory of its C library, with theirs
  libdir=$(ldd "$dw_fetch_key" | sed -n 's#^[[:space:]]*libc\.so\.6 => \(/.*\)/libc\.so\.6 .*#\1#p')
  dw_inst_libs "$libdir" libcurl.so.4 libcrypto.so.3 || return 1
  inst_multiple "$systemdsystemunitdir/diskwarden-key@.service" \
    "$systemdsystemunitdir/diskwarden-key-remove@.service" \
    "$systemdsystemunitdir/diskwarden-key-agent@.service" || return 1
  inst_simple "$moddir/key-initrd.conf" "$systemdsystemconfdir/diskwarden-key@.service.d/initrd.conf"
  inst_simple "$moddir/key-remove-initrd.conf" "$systemdsystemconfdir/diskwarden-key-remove@.service.d/initrd.conf"
  # the answerer, as in late boot: it answers systemd-cryptsetup's request once the key unit gave up
  inst_simple "$moddir/key-agent-initrd.conf" "$systemdsystemconfdir/diskwarden-key-agent@.service.d/initrd.conf"
  for vol in "${vols[@]}"; do
    dw_wants "systemd-cryptsetup@$vol.service" "diskwarden-key@$vol.service" &&
      dw_wants "systemd-cryptsetup@$vol.service" "diskwarden-key-remove@$vol.service" &&
      dw_wants "systemd-cryptsetup@$vol.service" "diskwarden-key-agent@$vol.service" &&
      dw_wants initrd-switch-root.target "diskwarden-key-remove@$vol.service" || return 1
  done

  if [[ -n $dw_sealed ]]; then
    inst_simple "$dw_sealed" /etc/credstore.encrypted/diskwarden.toml || return 1
    chmod 0600 "$initdir/etc/credstore.encrypted/diskwarden.toml" || return 1
    # systemd decrypts it with the TPM libraries it opens at run time, and the loader's
    # device transport
    dw_inst_libs "$libdir" libtss2-esys.so.0 libtss2-rc.so.0 libtss2-mu.so.0 libtss2-tctildr.so.0 \
      libtss2-tcti-device.so.0 || return 1
  else
    inst_simple "$dw_conf" /etc/diskwarden/diskwarden.toml || return 1
    chmod 0600 "$initdir/etc/diskwarden/diskwarden.toml" || return 1
  fi
  inst_simple "$dw_ca" || return 1
  [[ ! -r $dracutsysrootdir/etc/default/diskwarden ]] || inst_simple /etc/default/diskwarden
  mkdir -p "$initdir/etc/cmdline.d" &&
    echo "rd.neednet=1" >"$initdir/etc/cmdline.d/90diskwarden.conf"
}
