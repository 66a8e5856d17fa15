#!/usr/bin/env bash
# Wall time per run of the built tool, averaged over N runs: help text, a completion request,
# a flag error (none of which may touch the configuration or the network), and a whole get-key
# against a local baosim over TLS. Usage: bench/startup.sh [build dir] [runs]
set -euo pipefail
build=${1:-build/default}
runs=${2:-200}
tool=$build/cmd/diskwarden
sim=$build/tools/baosim/baosim
work=$(mktemp -d)
sim_pid=
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT

per_run() { # label runs command...
  local label=$1 n=$2 start end
  shift 2
  start=$(date +%s%N)
  for ((i = 0; i < n; i++)); do "$@" >/dev/null 2>&1 || true; done
  end=$(date +%s%N)
  printf '%-28s %8.2f ms/run (%d runs)\n' "$label" "$(awk -v d=$((end - start)) -v n="$n" 'BEGIN { print d / n / 1000000 }')" "$n"
}

per_run "no-op process (/bin/true)" "$runs" /bin/true
per_run "diskwarden --help" "$runs" "$tool" --help
per_run "diskwarden __complete ''" "$runs" "$tool" __complete ""
per_run "diskwarden get-key (no -n)" "$runs" "$tool" get-key

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
"$sim" --port 0 --port-file "$work/port" --tls-cert "$work/cert.pem" --tls-key "$work/key.pem" \
  --write-config "$work/dw.toml" >/dev/null &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  sleep 0.1
done
export VAULT_DMCRYPT_CONF=$work/dw.toml
"$tool" get-key -n bench >/dev/null
per_run "get-key over TLS (4 requests)" $((runs / 4)) "$tool" get-key -n bench
