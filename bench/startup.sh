#!/usr/bin/env bash
# Wall time per run of the built tool, averaged over N runs: help text, a completion request,
# a flag error (none of which may touch the configuration or the network), and a whole get-key
# against a local baosim over TLS. Usage: bench/startup.sh [build dir] [runs]
set -euo pipefail
build=${1:-build/default}
runs=${2:-200}
tool=$build/cmd/diskwarden
export DW_BUILD_DIR=$build
# shellcheck source=SCRIPTDIR/../tests/lib/baosim.sh
. "$(dirname "$0")/../tests/lib/baosim.sh"
dw_scratch
work=$DW_SCRATCH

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

dw_baosim_start "$work"
export VAULT_DMCRYPT_CONF=$DW_CONF
"$tool" get-key -n bench >/dev/null
per_run "get-key over TLS (4 requests)" $((runs / 4)) "$tool" get-key -n bench
