#!/usr/bin/env bash
# Builds the tool and the local server, then shows the main job against the server:
# get-key, get-key again (same key), rotate-key, get-key-info, delete-key.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target diskwarden baosim

tool=build/default/cmd/diskwarden
sim=build/default/tools/baosim/baosim
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A throw-away CA and server certificate, so the demo runs over TLS like a real deployment.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=demo CA" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > "$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 1 -extfile "$work/san.ext" -out "$work/server.pem" 2>/dev/null

# The local server on a free loopback port; it writes the tool's configuration for itself.
"$sim" --port 0 --port-file "$work/port" --tls-cert "$work/server.pem" \
  --tls-key "$work/server.key" --ca-cert "$work/ca.pem" --write-config "$work/diskwarden.toml" \
  > "$work/sim.out" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "the local server did not start" >&2; exit 1; }
export VAULT_DMCRYPT_CONF="$work/diskwarden.toml"

run() {
  printf '\n$ diskwarden %s\n' "$*"
  "$tool" "$@"
}

echo "Local server: $(cat "$work/sim.out")"
echo "Configuration: $VAULT_DMCRYPT_CONF"
# Key texts are secrets; the demo shows only a fingerprint of each.
fingerprint() { sha256sum | cut -c1-16; }
printf '\n$ diskwarden get-key --name data0 | sha256sum\n'
first=$("$tool" get-key --name data0 | fingerprint); echo "$first"
printf '\n$ diskwarden get-key --name data0 | sha256sum   # the same key again\n'
second=$("$tool" get-key --name data0 | fingerprint); echo "$second"
printf '\n$ diskwarden rotate-key --name data0 | sha256sum   # a new version\n'
rotated=$("$tool" rotate-key --name data0 | fingerprint); echo "$rotated"
run get-key-info --name data0
run delete-key --name data0
[ "$first" = "$second" ] && [ "$first" != "$rotated" ] || { echo "unexpected keys" >&2; exit 1; }
printf '\nDemo finished: same key twice, a new one after rotation, then deleted.\n'
