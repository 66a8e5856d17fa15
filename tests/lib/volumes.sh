# Volumes for the shell tests of diskwarden-luks and the boot helpers: small LUKS images and the
# initramfs image tree the boot hook fills. Source it after tests/lib/check.sh.
#
#   dw_luks_image IMG KEYFILE|- [TYPE [OPTION...]]
#                                 a 20 MiB LUKS image (TYPE luks2 by default; cryptsetup
#                                 luksFormat OPTIONs) whose key slot 0 takes the key in KEYFILE
#                                 (- for standard input); fast key derivation
#   dw_opens IMG KEYFILE|-        status 0 when the key opens IMG, 2 when it does not
#   dw_hook_image DIR CONF CRYPTTAB
#                                 an image tree laid out as mkinitramfs does, filled by our hook
#                                 with fetch-key under DW_BUILD_DIR; the hook's
#                                 messages go to DIR.err, its status is returned
# shellcheck shell=bash

dw_luks_image() {
  local img=$1 key=$2
  shift 2
  local type=${1:-luks2}
  shift $(($# > 0))
  truncate -s 20M "$img" || return 1
  cryptsetup luksFormat --batch-mode --type "$type" --pbkdf pbkdf2 \
    --pbkdf-force-iterations 1000 --key-file="$key" "$@" "$img" >/dev/null
}

dw_opens() { cryptsetup open --test-passphrase --key-file="$2" "$1" 2>/dev/null; }

dw_hook_image() {
  local dir=$1 d
  mkdir -p "$dir"/{etc,run,scripts,conf/conf.d}
  for d in bin lib lib64 sbin; do mkdir -p "$dir/usr/$d" && ln -s "usr/$d" "$dir/$d"; done
  DESTDIR=$dir verbose=n VAULT_DMCRYPT_CONF=$2 DISKWARDEN_CRYPTTAB=$3 \
    DISKWARDEN_FETCH_KEY=$DW_BUILD_DIR/boot/fetch_key/fetch-key \
    DISKWARDEN_KEYSCRIPT=$DW_SOURCE_DIR/boot/keyscript DISKWARDEN_INITRD_CONF=$DW_SOURCE_DIR/boot/initrd-conf.sh \
    sh "$DW_SOURCE_DIR/boot/initramfs-hook" 2>"$dir.err"
}
