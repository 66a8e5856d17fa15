# Shell helpers for tests, benchmarks and the demo: clean-up at exit, scratch directories, a
# throw-away CA, and baosim over TLS on a free loopback port with its admin API on. Source it from
# bash (tests source tests/lib/check.sh, which sources this); it sets no shell options and works
# under set -euo pipefail.
#
#   dw_on_exit COMMAND                 runs COMMAND (a command line, as eval reads it) when the
#                                      shell exits, the last one added first; an EXIT trap set
#                                      before by the caller is kept as one of them. The one EXIT
#                                      trap is the kit's: add to it with this, not with trap
#   dw_scratch                         sets DW_SCRATCH to a new directory under TMPDIR (else
#                                      /tmp), removed at exit
#   dw_make_certs DIR [NAME...]        CA (DIR/ca.pem) and a server certificate for localhost,
#                                      127.0.0.1 and the NAMEs (subjectAltName entries such as
#                                      DNS:bao.test or IP:10.0.2.100), DIR/server.pem and
#                                      DIR/server.key: P-256 keys valid for two days, made as
#                                      tests/support/certificates.cpp makes them
#   dw_baosim_start DIR [BAOSIM_ARG...]
#                                      starts baosim with TLS, files in DIR (certificates made
#                                      unless DIR/ca.pem exists), stopped at exit; sets
#                                      BAOSIM_PID, BAOSIM_DIR, BAOSIM_ADDR (https://127.0.0.1:PORT)
#                                      and DW_CONF (the tool's configuration, mode 0600); returns
#                                      1 when it does not come up
#   dw_baosim_admin METHOD PATH [BODY] calls the admin API (PATH under /_baosim/), prints the
#                                      answer body; returns 1 on a status of 300 or more
#   dw_baosim_requests                 METHOD PATH of each request baosim logged, one a line
#   dw_baosim_key_names                the names of the keys baosim holds, sorted, one a line
#   dw_baosim_stop                     stops it (safe to call twice)
#   dw_baosim_scratch                  dw_scratch (its older name)
#   dw_key_of NAME FILE                the tool's get-key of NAME (made when missing) into FILE
#
# shellcheck shell=bash disable=SC2034  # BAOSIM_*, DW_CONF and DW_SCRATCH are for the caller
# The binaries come from DW_BAOSIM and DW_TOOL (defaults: baosim and diskwarden under
# DW_BUILD_DIR, default build/default). The admin token lives in DIR/admin.token and reaches curl
# through a header file, never argv.

dw_on_exit() {
  local action=$1 previous known
  # A subshell starts a list of its own: it must not run its parent's actions.
  if [ "${_dw_exit_pid:-}" != "$BASHPID" ]; then
    _dw_exit_pid=$BASHPID
    _dw_exit_actions=()
  fi
  previous=$(trap -p EXIT)
  # A trap of the caller's, set after the actions listed so far: it runs before them. (A
  # subshell shows its parent's trap, which is not its own: none is taken there.)
  if [ "$BASHPID" = "$$" ] && [ -n "$previous" ] &&
    [ "$previous" != "trap -- '_dw_run_exit_actions' EXIT" ]; then
    eval "set -- $previous"
    _dw_exit_actions+=("$3")
  fi
  trap _dw_run_exit_actions EXIT
  for known in "${_dw_exit_actions[@]}"; do
    [ "$known" != "$action" ] || return 0
  done
  _dw_exit_actions+=("$action")
}

# Every action runs, whatever the one before it did (also under set -e).
_dw_run_exit_actions() {
  local i
  for ((i = ${#_dw_exit_actions[@]} - 1; i >= 0; i--)); do
    eval "${_dw_exit_actions[i]}" || true
  done
}

dw_scratch() {
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/dw.XXXXXX") || return 1
  # --one-file-system: a mount a test left inside is not emptied
  dw_on_exit "rm -rf --one-file-system $(printf '%q' "$dir")"
  DW_SCRATCH=$dir
}

dw_baosim_scratch() { dw_scratch; }

dw_make_certs() {
  local dir=$1 san=DNS:localhost,IP:127.0.0.1 name
  shift
  for name in "$@"; do san+=",$name"; done
  local p256=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${p256[@]}" -days 2 -subj "/CN=diskwarden test ca" \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null || return 1
  openssl req -new "${p256[@]}" -subj "/CN=localhost" \
    -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null || return 1
  printf '%s\n' "subjectAltName=$san" basicConstraints=CA:FALSE keyUsage=digitalSignature \
    extendedKeyUsage=serverAuth >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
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
  dw_on_exit dw_baosim_stop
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

# Never a header or a body: they hold the token and the secret ID.
dw_baosim_requests() {
  dw_baosim_admin GET requests | grep -o '"method":"[A-Z]*","path":"[^"]*"' |
    sed 's/"method":"\([A-Z]*\)","path":"\([^"]*\)"/\1 \2/'
}

dw_baosim_key_names() { dw_baosim_admin GET keys | grep -o '"name":"[^"]*"' | sort; }

dw_baosim_stop() {
  [ -n "${BAOSIM_PID:-}" ] || return 0
  kill "$BAOSIM_PID" 2>/dev/null
  wait "$BAOSIM_PID" 2>/dev/null
  BAOSIM_PID=
}

dw_key_of() {
  local tool=${DW_TOOL:-${DW_BUILD_DIR:-build/default}/cmd/diskwarden}
  VAULT_DMCRYPT_CONF=$DW_CONF "$tool" get-key --name "$1" >"$2" 2>/dev/null && [ -s "$2" ]
}
