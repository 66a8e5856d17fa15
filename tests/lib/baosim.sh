# Shell helpers for tests, benchmarks and the demo: a throw-away CA, and baosim over TLS on a
# free loopback port with its admin API on. Source it from bash; it sets no shell options.
#
#   dw_make_certs DIR [NAME...]        CA (DIR/ca.pem) and a server certificate for localhost,
#                                      127.0.0.1 and the NAMEs (subjectAltName entries such as
#                                      DNS:bao.test or IP:10.0.2.100), DIR/server.pem and
#                                      DIR/server.key, valid for one day
#   dw_baosim_start DIR [BAOSIM_ARG...]
#                                      starts baosim with TLS, files in DIR; sets BAOSIM_PID,
#                                      BAOSIM_ADDR (https://127.0.0.1:PORT) and DW_CONF (the tool's
#                                      configuration, mode 0600); returns 1 when it does not come up
#   dw_baosim_admin METHOD PATH [BODY] calls the admin API (PATH under /_baosim/), prints the
#                                      answer body; returns 1 on a status of 300 or more
#   dw_baosim_stop                     stops it (safe to call twice)
#   dw_baosim_scratch                  sets DW_SCRATCH to a new temporary directory and the EXIT
#                                      trap (replacing any) to stop baosim, then remove it
#
# shellcheck shell=bash disable=SC2034  # BAOSIM_*, DW_CONF and DW_SCRATCH are for the caller
# The binaries come from DW_BAOSIM (default: baosim under DW_BUILD_DIR, default build/default).
# The admin token lives in DIR/admin.token and reaches curl through a header file, never argv.

dw_make_certs() {
  local dir=$1 san=DNS:localhost,IP:127.0.0.1 name
  shift
  for name in "$@"; do san+=",$name"; done
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=test CA" \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null || return 1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null || return 1
  printf 'subjectAltName=%s\n' "$san" >"$dir/san.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 1 -extfile "$dir/san.ext" -out "$dir/server.pem" 2>/dev/null
}

dw_baosim_start() {
  local dir=$1
  shift
  local sim=${DW_BAOSIM:-${DW_BUILD_DIR:-build/default}/tools/baosim/baosim}
  [ -s "$dir/ca.pem" ] || dw_make_certs "$dir" || return 1
  if [ ! -s "$dir/admin.token" ]; then
    (umask 077 && head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$dir/admin.token")
  fi
  (umask 077 && printf 'X-Baosim-Admin: %s\n' "$(cat "$dir/admin.token")" >"$dir/admin.header")
  rm -f "$dir/port"
  "$sim" --port "${DW_BAOSIM_PORT:-0}" --port-file "$dir/port" \
    --tls-cert "$dir/server.pem" --tls-key "$dir/server.key" --ca-cert "$dir/ca.pem" \
    --admin-token-file "$dir/admin.token" --write-config "$dir/diskwarden.toml" "$@" \
    >"$dir/baosim.out" 2>"$dir/baosim.err" &
  BAOSIM_PID=$!
  local _
  for _ in $(seq 100); do
    [ -s "$dir/port" ] && break
    kill -0 "$BAOSIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$dir/port" ]; then
    echo "baosim did not start: $(cat "$dir/baosim.err")" >&2
    return 1
  fi
  BAOSIM_DIR=$dir
  BAOSIM_ADDR="https://127.0.0.1:$(cat "$dir/port")"
  DW_CONF=$dir/diskwarden.toml
}

dw_baosim_admin() {
  local method=$1 path=$2 body=${3:-}
  local out status
  out=$(curl -sS --cacert "$BAOSIM_DIR/ca.pem" -H "@$BAOSIM_DIR/admin.header" \
    -X "$method" ${body:+--data-binary "$body"} -w '\n%{http_code}' \
    "$BAOSIM_ADDR/_baosim/$path") || return 1
  status=${out##*$'\n'}
  printf '%s' "${out%$'\n'*}"
  [ "$status" -lt 300 ]
}

dw_baosim_stop() {
  [ -n "${BAOSIM_PID:-}" ] || return 0
  kill "$BAOSIM_PID" 2>/dev/null
  wait "$BAOSIM_PID" 2>/dev/null
  BAOSIM_PID=
}

dw_baosim_scratch() {
  DW_SCRATCH=$(mktemp -d) || return 1
  trap 'dw_baosim_stop; rm -rf "$DW_SCRATCH"' EXIT
}
