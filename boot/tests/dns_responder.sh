#!/usr/bin/env bash
# A DNS responder for tests, one query per run: reads a query datagram on standard input (as
# socat's UDP-RECVFROM with fork hands it over) and answers an A question with 127.0.0.1, any
# other type with no record. Usage:
#   socat UDP4-RECVFROM:53,bind=127.0.0.53,fork EXEC:dns_responder.sh
set -u
hex=$(dd bs=4096 count=1 2>/dev/null | od -An -tx1 -v | tr -d ' \n')
[ "${#hex}" -ge 34 ] || exit 0
# the question: the name's labels up to the empty one, then type and class
i=24
while :; do
  len=$((16#${hex:i:2}))
  i=$((i + 2))
  [ "$len" -eq 0 ] && break
  i=$((i + 2 * len))
  [ "$i" -lt "${#hex}" ] || exit 0
done
qtype=${hex:i:4}
question=${hex:24:i+8-24}
answer='' count=0000
if [ "$qtype" = 0001 ]; then
  # a pointer to the name in the question, A, IN, TTL 60, four bytes: 127.0.0.1
  answer=c00c000100010000003c00047f000001 count=0001
fi
reply=${hex:0:4}81800001${count}00000000$question$answer
# shellcheck disable=SC2001  # pairs of hex digits, each to an escape
printf '%b' "$(sed 's/../\\x&/g' <<<"$reply")"
