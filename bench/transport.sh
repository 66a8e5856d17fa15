#!/usr/bin/env bash
# Transport costs of the built tool, against a local baosim over TLS:
#  - get-key trusting vault_ca_cert, get-key on the system's trust store, the same as it was
#    before (bundle file parsed whole), and a raw-OpenSSL client doing the same four requests;
#  - --help and a completion request (no HTTP or TLS library mapped) against a C hello world;
#  - peak RSS of --help; TCP connections (one TLS handshake each) per get-key.
# The system-store runs need the bench CA in /etc/ssl/certs: they run in a private mount
# namespace (root) where a copy of that directory, with the CA added and rehashed, is mounted
# over it. Uses hyperfine when installed, else a plain loop.
# Usage: bench/transport.sh [build dir] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/default}")
runs=${2:-100}
tool=$build/cmd/diskwarden
export DW_BUILD_DIR=$build
# The system store as a machine has it by default; the runs that want these set say so.
unset SSL_CERT_FILE SSL_CERT_DIR
# shellcheck source=tests/lib/baosim.sh disable=SC1091
. "$root/tests/lib/baosim.sh"
dw_baosim_scratch
work=$DW_SCRATCH

printf 'int main(void) { return 0; }\n' | cc -O2 -x c -o "$work/hello" -
g++ -O2 -o "$work/raw_client" "$root/bench/raw_client.cpp" -lssl -lcrypto
dw_baosim_start "$work"
ca_conf=$DW_CONF
sys_conf=$work/system.toml
(umask 077 && grep -v '^vault_ca_cert' "$ca_conf" >"$sys_conf")
VAULT_DMCRYPT_CONF=$ca_conf "$tool" get-key -n bench >/dev/null # the key exists from now on

# A copy of the system store with the bench CA, as update-ca-certificates would leave it.
store=$work/certs
cp -a /etc/ssl/certs/. "$store/"
cp "$work/ca.pem" "$store/diskwarden-bench.pem"
cat "$work/ca.pem" >>"$store/ca-certificates.crt"
openssl rehash "$store" 2>/dev/null # it names the bundle file, which it skips

# compare LABEL=COMMAND...: mean wall time of each, side by side.
compare() {
  local names=() cmds=() arg
  for arg in "$@"; do
    names+=(-n "${arg%%=*}")
    cmds+=("${arg#*=}")
  done
  if command -v hyperfine >/dev/null; then
    hyperfine -N --style basic --warmup 5 --runs "$runs" "${names[@]}" "${cmds[@]}" 2>&1 |
      grep -v -e 'Warning' -e '^ *$'
    return
  fi
  local i n start end
  for ((i = 0; i < ${#cmds[@]}; i++)); do
    start=$(date +%s%N)
    for ((n = 0; n < runs; n++)); do
      eval "${cmds[i]}" >/dev/null 2>&1 || true # our own command texts, quoted as for hyperfine
    done
    end=$(date +%s%N)
    printf '%-44s %8.2f ms/run\n' "${names[2 * i + 1]}" \
      "$(awk -v d=$((end - start)) -v n="$runs" 'BEGIN { print d / n / 1e6 }')"
  done
}

# Distinct connection numbers in baosim's request log after one get-key.
connections() { # CONFIG
  dw_baosim_admin DELETE requests >/dev/null
  VAULT_DMCRYPT_CONF=$1 "$tool" get-key -n bench >/dev/null
  dw_baosim_admin GET requests | grep -o '"connection":[0-9]*' | sort -u | wc -l
}

echo "== runs that send nothing"
compare "C hello world=$work/hello" "diskwarden --help=$tool --help" \
  "diskwarden __complete ''=$tool __complete ''"
printf 'peak RSS: diskwarden --help %s KB, C hello world %s KB\n' \
  "$(/usr/bin/time -f %M "$tool" --help 2>&1 >/dev/null)" \
  "$(/usr/bin/time -f %M "$work/hello" 2>&1 >/dev/null)"

echo "== get-key (login, key read, export, revocation)"
get_key_runs=(
  "get-key, vault_ca_cert=env VAULT_DMCRYPT_CONF=$ca_conf $tool get-key -n bench"
  "get-key, system store=env VAULT_DMCRYPT_CONF=$sys_conf $tool get-key -n bench"
  "get-key, system store, bundle file parsed=env SSL_CERT_FILE=/etc/ssl/certs/ca-certificates.crt VAULT_DMCRYPT_CONF=$sys_conf $tool get-key -n bench"
  "raw OpenSSL client, CA file=env VAULT_DMCRYPT_CONF=$ca_conf $work/raw_client $ca_conf bench"
)
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  export -f compare connections dw_baosim_admin
  export runs tool ca_conf sys_conf BAOSIM_DIR BAOSIM_ADDR
  # shellcheck disable=SC2016  # expanded by the inner shell
  unshare -m bash -c 'mount --bind "$1" /etc/ssl/certs && shift && compare "$@" &&
    printf "connections per get-key: vault_ca_cert %s, system store %s\n" \
      "$(connections "$ca_conf")" "$(connections "$sys_conf")"' _ "$store" "${get_key_runs[@]}"
else
  echo "(no private mount namespace: system-store runs left out)"
  compare "${get_key_runs[0]}" "${get_key_runs[3]}"
  echo "connections per get-key: vault_ca_cert $(connections "$ca_conf")"
fi
