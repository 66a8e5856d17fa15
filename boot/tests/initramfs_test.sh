#!/usr/bin/env bash
# The root volume's pieces: the initramfs hook run with DESTDIR into a scratch image tree (with
# busybox's own hook, as mkinitramfs would), then chroot into it and run the copied tool and the
# keyscript against baosim on loopback, under busybox sh and dash; the keyscript's output opens
# a real LUKS2 image, and on failure it is the stand-in askpass's. Usage: initramfs_test.sh BUILD_DIR
# shellcheck disable=SC2015,SC2016  # A && B || fail; literal $
set -u
DW_BUILD_DIR=${1:?usage: initramfs_test.sh BUILD_DIR}
# shellcheck source=SCRIPTDIR/../../tests/lib/check.sh
. "$(dirname "$0")/../../tests/lib/check.sh"
# shellcheck source=SCRIPTDIR/../../tests/lib/volumes.sh
. "$DW_SOURCE_DIR/tests/lib/volumes.sh"
need_root
need chroot busybox dash cryptsetup openssl curl
hooks=/usr/share/initramfs-tools
[ -r $hooks/hook-functions ] && [ -x $hooks/hooks/zz-busybox ] ||
  skip "initramfs-tools-core or busybox is missing (bash scripts/install-deps.sh installs them)"
dw_scratch || exit 1
SCRATCH=$DW_SCRATCH
mkdir "$SCRATCH/bao"
dw_baosim_start "$SCRATCH/bao" || exit 1
dw_baosim_admin POST keys '{"name":"vol1"}' >/dev/null
dw_key_of vol1 "$SCRATCH/format.key" && dw_luks_image "$SCRATCH/vol1.img" "$SCRATCH/format.key" || exit 1
printf 'root UUID=0b8ae7c5-6dd8-4bd0-9b0a-7a3b9e1e2c11 vol1 luks,keyscript=/usr/lib/diskwarden/keyscript\n' \
  >"$SCRATCH/crypttab"

image() { dw_hook_image "$1" "$2" "${3:-$SCRATCH/crypttab}"; }

# The hook refuses a configuration without vault_ca_cert, and one that no volume needs stays out.
grep -v '^vault_ca_cert' "$DW_CONF" >"$SCRATCH/no-ca.toml"
image "$SCRATCH/no-ca" "$SCRATCH/no-ca.toml" && fail "the hook took a configuration without vault_ca_cert"
[ "$(cat "$SCRATCH/no-ca.err")" = "E: diskwarden: $SCRATCH/no-ca.toml has no vault_ca_cert (a plain quoted path): the initramfs has no CA store, so it needs the server's CA file" ] ||
  fail "the hook's refusal said: $(cat "$SCRATCH/no-ca.err")"
[ ! -e "$SCRATCH/no-ca/etc/diskwarden" ] || fail "the refused configuration went into the image"

# Nor does it take one that does not authenticate the server, unless the settings file says the
# site accepts that. Row: name | the changed line | settings file | refused because
printf 'DISKWARDEN_ALLOW_UNAUTHENTICATED=yes\n' >"$SCRATCH/allow"
rows=(
  "http|vault_addr = \"http://127.0.0.1:8200\"|$SCRATCH/absent|has an http:// vault_addr"
  "http-upper|VAULT_ADDR = 'HTTP://127.0.0.1:8200' # plain|$SCRATCH/absent|has an http:// vault_addr"
  "skip-tls|skip_tls_verify = true|$SCRATCH/absent|sets skip_tls_verify = true"
  "http-allowed|vault_addr = \"http://127.0.0.1:8200\"|$SCRATCH/allow|"
  "skip-tls-allowed|skip_tls_verify = true|$SCRATCH/allow|"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name line defaults why <<<"$row"
  { printf '%s\n' "$line" && grep -v -e '^vault_addr' -e '^skip_tls_verify' "$DW_CONF"; } >"$SCRATCH/$name.toml"
  DISKWARDEN_DEFAULTS=$defaults image "$SCRATCH/$name" "$SCRATCH/$name.toml"
  rc=$?
  if [ -z "$why" ]; then
    [ "$rc" = 0 ] && [ -e "$SCRATCH/$name/etc/diskwarden/diskwarden.toml" ] ||
      fail "$name: the hook refused what the settings file accepts: $(cat "$SCRATCH/$name.err")"
    continue
  fi
  [ "$rc" != 0 ] && [ "$(cat "$SCRATCH/$name.err")" = "E: diskwarden: $SCRATCH/$name.toml $why: the initramfs would send the secret ID to whoever answers on the boot network, so it needs https with the server's certificate checked (or DISKWARDEN_ALLOW_UNAUTHENTICATED=yes in $defaults)" ] ||
    fail "$name: status $rc; the hook said: $(cat "$SCRATCH/$name.err")"
  [ ! -e "$SCRATCH/$name/etc/diskwarden" ] || fail "$name: the refused configuration went into the image"
done
echo "vol1 UUID=0b8ae7c5-6dd8-4bd0-9b0a-7a3b9e1e2c11 none luks" >"$SCRATCH/other-crypttab"
image "$SCRATCH/unused" "$DW_CONF" "$SCRATCH/other-crypttab" && [ ! -e "$SCRATCH/unused/etc/diskwarden" ] ||
  fail "without a volume using the keyscript the hook still copied the configuration"

# A configuration sealed with the host key is refused: the initramfs has no host key. Neither it
# nor the plain file goes in.
if command -v systemd-creds >/dev/null; then
  mkdir -m 0700 "$SCRATCH/credstore"
  SYSTEMD_CREDENTIAL_SECRET=$SCRATCH/host.secret systemd-creds encrypt --with-key=host \
    --name=diskwarden.toml "$DW_CONF" "$SCRATCH/credstore/diskwarden.toml" 2>/dev/null || fail "cannot seal with the host key"
  DISKWARDEN_CREDSTORES="$SCRATCH/none $SCRATCH/credstore" image "$SCRATCH/host-sealed" "" &&
    fail "the hook took a credential sealed with the host key"
  # ours, then systemd-creds' reason (its text, not ours: only that there is one)
  refusal="E: diskwarden: cannot decrypt $SCRATCH/credstore/diskwarden.toml as the initramfs must, with the TPM and no host key (seal it with --with-key=tpm2): "
  err=$(cat "$SCRATCH/host-sealed.err")
  [ "${err#"$refusal"}" != "$err" ] && [ -n "${err#"$refusal"}" ] && [ "$(grep -c . "$SCRATCH/host-sealed.err")" = 1 ] ||
    fail "the hook's refusal of the host key said: $err"
  [ ! -e "$SCRATCH/host-sealed/etc/diskwarden" ] && [ ! -e "$SCRATCH/host-sealed/etc/credstore.encrypted" ] ||
    fail "the refused credential or the plain configuration went into the image"
fi

root=$SCRATCH/image
image "$root" "$DW_CONF" || fail "the hook failed: $(cat "$root.err")"
DESTDIR=$root BUSYBOX=y verbose=n sh $hooks/hooks/zz-busybox || exit 1
ca=$(sed -n 's/^vault_ca_cert = "\(.*\)"/\1/p' "$DW_CONF")
[ "$(stat -c %a "$root/etc/diskwarden/diskwarden.toml")" = 600 ] && cmp -s "$ca" "$root$ca" ||
  fail "the configuration (mode 0600) or the CA file is not in the image"
# What the test adds, not the hook: dash, the device nodes the kernel's devtmpfs would give,
# and the stand-in for askpass, which prints a fixed text and the prompt.
(
  export DESTDIR=$root verbose=n
  # shellcheck disable=SC1091 # initramfs-tools' own file
  . $hooks/hook-functions
  copy_exec /bin/dash /bin/dash
)
mkdir -p "$root/dev" && mknod -m 666 "$root/dev/null" c 1 3 && mknod -m 444 "$root/dev/urandom" c 1 9
# /proc too, as the initramfs's init mounts it (and a sanitizer build of the tool reads it)
mkdir -p "$root/proc" && mount -t proc proc "$root/proc" || exit 1
dw_on_exit "umount $(printf '%q' "$root/proc")"
printf '#!/bin/sh\nprintf "typed at [%%s]" "$1"\n' >"$root/askpass" && chmod +x "$root/askpass"

# inside [VAR=VALUE...] COMMAND...: runs in the image with an initramfs-like, clean environment
inside() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DISKWARDEN_ASKPASS=/askpass \
    DISKWARDEN_FETCH_TIMEOUT=6 DISKWARDEN_FETCH_PAUSE=1 DISKWARDEN_CALL_TIMEOUT=5 "$@"
}

# fetch-key does the work there (the rows below run it); the tool itself stays out
[ ! -e "$root/usr/bin/diskwarden" ] || fail "the tool went into the image"

askpass_out="typed at [Please unlock disk vol1: ]"
refused='{"path":"/v1/transit/export/*","count":0,"status":400,"body":"{\"errors\":[\"private key material is not exportable\"]}\n"}'
# shell | third crypttab field | CRYPTTAB_TRIED | expected output: key, or askpass | server
# contacted | fault rule
rows=(
  "/bin/sh|none|0|key|yes|"
  "/bin/dash|vol1|0|key|yes|"
  "/bin/sh|absent|0|askpass|yes|"
  "/bin/dash|absent|0|askpass|yes|"
  "/bin/sh|vol1|0|askpass|yes|$refused"
  "/bin/sh|vol1|1|askpass|no|"
  "/bin/dash|-|2|askpass|no|"
)
for row in "${rows[@]}"; do
  IFS='|' read -r shell field tried expect contacted rule <<<"$row"
  label="$shell keyscript $field, try $tried${rule:+, export refused}"
  dw_baosim_admin DELETE requests >/dev/null && dw_baosim_admin DELETE faults >/dev/null
  [ -z "$rule" ] || dw_baosim_admin POST faults "$rule" >/dev/null
  inside CRYPTTAB_NAME=vol1 CRYPTTAB_TRIED="$tried" "$shell" /usr/lib/diskwarden/keyscript "$field" \
    >"$SCRATCH/ks.out" 2>"$SCRATCH/ks.err"
  echo "$label: status $?; on standard error:"
  sed 's/^/  | /' "$SCRATCH/ks.err"
  if [ "$expect" = key ]; then
    cmp -s "$SCRATCH/ks.out" "$SCRATCH/format.key" || fail "$label: the output is not the key"
    dw_opens "$SCRATCH/vol1.img" - <"$SCRATCH/ks.out" || fail "$label: the output does not open the image"
  else
    [ "$(cat "$SCRATCH/ks.out")" = "$askpass_out" ] || fail "$label: the output is not askpass's"
  fi
  requests=$(dw_baosim_admin GET requests)
  case $contacted in
    yes) [ "$requests" != '{"requests":[]}' ] ;;
    no) [ "$requests" = '{"requests":[]}' ] ;;
  esac || fail "$label: the server was contacted: $contacted expected"
  # a hand-over to the prompt left the answerer running: local-bottom ends it, as at boot
  if [ "$expect" = askpass ]; then
    [ -s "$root/run/diskwarden/answer-vol1.pid" ] || fail "$label: no answerer's pid file"
  fi
  DISKWARDEN_RUN_DIR=$root/run/diskwarden DISKWARDEN_NET_RECORD=$SCRATCH/none sh "$DW_SOURCE_DIR/boot/initramfs-local-bottom"
  [ -z "$(ls -A "$root/run/diskwarden" 2>/dev/null)" ] || fail "$label: a file stayed in /run/diskwarden"
  ! grep -qF -f "$SCRATCH/format.key" "$SCRATCH/ks.err" || fail "$label: the key appeared on standard error"
done

dw_baosim_admin DELETE faults >/dev/null

# Settings come from /etc/default/diskwarden as data: a window of 0 gives one try, and a value
# that would run a command is refused (fetch-key warns and keeps its default).
mkdir -p "$root/etc/default"
printf 'DISKWARDEN_FETCH_TIMEOUT=0\nDISKWARDEN_CALL_TIMEOUT="$(touch /ran)"\n' >"$root/etc/default/diskwarden"
dw_baosim_admin PUT state '{"sealed":true}' >/dev/null
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DISKWARDEN_ASKPASS=/askpass \
  CRYPTTAB_NAME=vol1 CRYPTTAB_TRIED=0 /bin/sh /usr/lib/diskwarden/keyscript none \
  >"$SCRATCH/ks.out" 2>"$SCRATCH/ks.err"
dw_baosim_admin PUT state '{"sealed":false}' >/dev/null
echo "settings file: on standard error:"
sed 's/^/  | /' "$SCRATCH/ks.err"
[ "$(grep -c '^vol1: try ' "$SCRATCH/ks.err")" = 1 ] && [ "$(cat "$SCRATCH/ks.out")" = "$askpass_out" ] ||
  fail "the settings file's window of 0 was not used"
[ ! -e "$root/ran" ] || fail "a value in the settings file ran a command"
DISKWARDEN_RUN_DIR=$root/run/diskwarden DISKWARDEN_NET_RECORD=$SCRATCH/none sh "$DW_SOURCE_DIR/boot/initramfs-local-bottom"
checks_done initramfs
