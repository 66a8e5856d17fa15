#!/usr/bin/env bash
# Builds the tool and the local server, then shows the main job against the server:
# get-key, get-key again (same key), rotate-key, get-key-info, delete-key.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target diskwarden baosim

tool=build/default/cmd/diskwarden
# shellcheck source=tests/lib/baosim.sh disable=SC1091 # run from the tree's root
. tests/lib/baosim.sh
dw_baosim_scratch
work=$DW_SCRATCH

# The local server over TLS with a throw-away CA on a free loopback port, like a real
# deployment; it writes the tool's configuration for itself.
dw_baosim_start "$work" || {
  echo "the local server did not start" >&2
  exit 1
}
export VAULT_DMCRYPT_CONF="$DW_CONF"

run() {
  printf '\n$ diskwarden %s\n' "$*"
  "$tool" "$@"
}

echo "Local server: $(cat "$work/baosim.out")"
echo "Configuration: $VAULT_DMCRYPT_CONF"
# Key texts are secrets; the demo shows only a fingerprint of each.
fingerprint() { sha256sum | cut -c1-16; }
printf '\n$ diskwarden get-key --name data0 | sha256sum\n'
first=$("$tool" get-key --name data0 | fingerprint)
echo "$first"
printf '\n$ diskwarden get-key --name data0 | sha256sum   # the same key again\n'
second=$("$tool" get-key --name data0 | fingerprint)
echo "$second"
printf '\n$ diskwarden rotate-key --name data0 | sha256sum   # a new version\n'
rotated=$("$tool" rotate-key --name data0 | fingerprint)
echo "$rotated"
run get-key-info --name data0
run delete-key --name data0
if [ "$first" != "$second" ] || [ "$first" = "$rotated" ]; then
  echo "unexpected keys" >&2
  exit 1
fi
printf '\nDemo finished: same key twice, a new one after rotation, then deleted.\n'
