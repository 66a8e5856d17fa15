#!/usr/bin/env bash
# A fleet booting at once: N concurrent `diskwarden get-key` runs against one baosim over TLS.
#   bench/fleet.sh N [shared|distinct] [fault-rate]
# shared: every run asks for the same key (created by whichever run comes first); distinct: run i
# asks for key vol<i>. fault-rate (0 to 1, default 0): each request to the server API is answered
# 503 with half that chance and has its connection dropped unanswered with the other half (seeded
# rules, so a rerun meets the same pattern for the same arrival order).
# Reports successes, wall time per run (p50, p95, max), tokens left live, key versions created
# and, for a shared key, whether every successful run printed the same key text (compared by
# hash; no key is ever printed). Uses build/default unless DW_BUILD_DIR says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-}
mode=${2:-shared}
rate=${3:-0}
case $n in '' | *[!0-9]*)
  echo "usage: bench/fleet.sh N [shared|distinct] [fault-rate]" >&2
  exit 2
  ;;
esac
case $mode in shared | distinct) ;; *)
  echo "fleet: mode must be shared or distinct" >&2
  exit 2
  ;;
esac
if ! awk -v r="$rate" 'BEGIN { exit !(r ~ /^[0-9.]+$/ && r >= 0 && r <= 1) }'; then
  echo "fleet: fault-rate must be a number from 0 to 1" >&2
  exit 2
fi

build=${DW_BUILD_DIR:-build/default}
tool=$build/cmd/diskwarden
export DW_BUILD_DIR=$build
# shellcheck source=tests/lib/baosim.sh disable=SC1091
. tests/lib/baosim.sh
dw_baosim_scratch
work=$DW_SCRATCH

dw_baosim_start "$work" || exit 1
if awk -v r="$rate" 'BEGIN { exit !(r > 0) }'; then
  half=$(awk -v r="$rate" 'BEGIN { print r / 2 }')
  dw_baosim_admin POST faults "{\"path\":\"/v1/*\",\"count\":0,\"probability\":$half,\"seed\":1,
    \"status\":503,\"body\":\"{\\\"errors\\\":[]}\\n\"}" >/dev/null
  dw_baosim_admin POST faults \
    "{\"path\":\"/v1/*\",\"count\":0,\"probability\":$half,\"seed\":2,\"action\":\"close\"}" >/dev/null
fi

# Each run writes its exit status and wall time in ms; its key text only goes through a hash.
run_one() {
  local i=$1 name=fleet0 start end rc=0 sum=-
  [ "$mode" = distinct ] && name=vol$i
  start=$(date +%s%N)
  sum=$(VAULT_DMCRYPT_CONF=$DW_CONF "$tool" get-key -n "$name" 2>"$work/err.$i" | sha256sum) || rc=$?
  end=$(date +%s%N)
  printf '%s %s %s\n' "$rc" $(((end - start) / 1000000)) "${sum%% *}" >"$work/run.$i"
}

fleet_start=$(date +%s%N)
pids=()
for ((i = 0; i < n; i++)); do
  run_one "$i" &
  pids+=($!)
done
wait "${pids[@]}"
fleet_ms=$((($(date +%s%N) - fleet_start) / 1000000))

# A run succeeded when it exited 0 with nothing on standard error (a failed revocation logs).
ok=0
: >"$work/times"
: >"$work/sums"
for ((i = 0; i < n; i++)); do
  read -r rc ms sum <"$work/run.$i"
  echo "$ms" >>"$work/times"
  if [ "$rc" -eq 0 ]; then
    ok=$((ok + 1))
    echo "$sum" >>"$work/sums"
  fi
done
pct() { sort -n "$work/times" | awk -v p="$1" '{ v[NR] = $1 } END { i = int((NR * p + 99) / 100); if (i < 1) i = 1; print v[i] }'; }
logged=$(cat "$work"/err.* | grep -c 'Could not revoke auth token' || true)
count() { { grep -o "$1" || true; } | wc -l; }
tokens=$(dw_baosim_admin GET tokens | count '"token":')
keys=$(dw_baosim_admin GET keys)
key_count=$(printf '%s' "$keys" | count '"latest_version":')
versions=$(printf '%s' "$keys" | { grep -o '"latest_version":[0-9]*' || true; } |
  awk -F: '{ s += $2 } END { print s + 0 }')
failures=$(cat "$work"/err.* | sed -n 's/^Error: //p' | cut -c1-60 | sort | uniq -c | sort -rn | head -3)

printf 'fleet: %d runs, %s key, fault rate %s, all done in %d ms\n' "$n" "$mode" "$rate" "$fleet_ms"
printf 'successes: %d/%d (revocation failures logged: %d)\n' "$ok" "$n" "$logged"
printf 'wall time per run: p50 %d ms, p95 %d ms, max %d ms\n' "$(pct 50)" "$(pct 95)" "$(pct 100)"
printf 'tokens left live: %d\n' "$tokens"
printf 'keys: %d, key versions created: %d\n' "$key_count" "$versions"
if [ "$mode" = shared ]; then
  distinct=$(sort -u "$work/sums" | grep -c . || true)
  if [ "$distinct" -le 1 ]; then
    echo "same key text in every successful run: yes"
  else
    echo "same key text in every successful run: NO ($distinct different texts)"
  fi
fi
if [ -n "$failures" ]; then
  echo "most frequent errors (first 60 characters):"
  printf '%s\n' "$failures"
fi
