# Shared pieces of the boot tests; source it from bash after setting BUILD (the build tree).
# shellcheck shell=bash disable=SC2034  # FAILED, TOOL, SOURCE_DIR are for the caller
#
#   bt_need_root / bt_need TOOL...   exit 77 (skip) with a clear line when the test cannot run
#   bt_scratch                       sets SCRATCH, a directory removed at exit (with baosim)
#   bt_key_of NAME FILE              writes the key NAME (made when missing) to FILE, by get-key
#   bt_luks_image IMG KEYFILE        a small LUKS2 image whose only key slot takes KEYFILE
#   bt_opens IMG KEYFILE|-           status of cryptsetup's test of that key (0 opens, 2 not)
#   bt_requests                      METHOD PATH of each request baosim logged

SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
DW_BUILD_DIR=${BUILD:?BUILD must name the build tree}
# shellcheck source=tests/lib/baosim.sh disable=SC1091
. "$SOURCE_DIR/tests/lib/baosim.sh"
TOOL=$DW_BUILD_DIR/cmd/diskwarden

bt_skip() {
  echo "SKIP: $*"
  exit 77
}
bt_need_root() { [ "$(id -u)" -eq 0 ] || bt_skip "needs root (run as root, as CI does)"; }
bt_need() {
  local t
  for t in "$@"; do
    command -v "$t" >/dev/null || bt_skip "$t is missing (bash scripts/install-deps.sh installs it)"
  done
}

bt_scratch() {
  SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/dw-boot.XXXXXX")
  trap 'dw_baosim_stop; rm -rf "$SCRATCH"' EXIT
}

bt_key_of() {
  VAULT_DMCRYPT_CONF=$DW_CONF "$TOOL" get-key --name "$1" >"$2" 2>/dev/null && [ -s "$2" ]
}

# bt_requests: the method and path of each request baosim logged, one a line (never a header
# or a body: they hold the token and the secret ID)
bt_requests() {
  dw_baosim_admin GET requests | grep -o '"method":"[A-Z]*","path":"[^"]*"' |
    sed 's/"method":"\([A-Z]*\)","path":"\([^"]*\)"/\1 \2/'
}

# bt_key_names: the names of the keys the server holds, one a line
bt_key_names() { dw_baosim_admin GET keys | grep -o '"name":"[^"]*"' | sort; }

bt_luks_image() {
  truncate -s 20M "$1"
  cryptsetup luksFormat --type luks2 --pbkdf pbkdf2 --pbkdf-force-iterations 1000 \
    --batch-mode "$1" --key-file="$2" >/dev/null
}

bt_opens() { cryptsetup open --test-passphrase --key-file="$2" "$1" 2>/dev/null; }

FAILED=0
bt_fail() {
  echo "FAIL: $*"
  FAILED=1
}

# bt_hook_image DIR CONF CRYPTTAB: an image tree laid out as mkinitramfs does, filled by our hook;
# the hook's messages go to DIR.err, its status is returned
bt_hook_image() {
  local dir=$1 d
  mkdir -p "$dir"/{etc,run,scripts,conf/conf.d}
  for d in bin lib lib64 sbin; do mkdir -p "$dir/usr/$d" && ln -s "usr/$d" "$dir/$d"; done
  DESTDIR=$dir verbose=n DISKWARDEN=$TOOL VAULT_DMCRYPT_CONF=$2 DISKWARDEN_CRYPTTAB=$3 \
    DISKWARDEN_FETCH_KEY=$DW_BUILD_DIR/boot/fetch_key/fetch-key DISKWARDEN_KEYSCRIPT=$SOURCE_DIR/boot/keyscript \
    sh "$SOURCE_DIR/boot/initramfs-hook" 2>"$dir.err"
}
