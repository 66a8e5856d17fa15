# One guest boot of scripts/vm-test.sh and what its cases read from it. Source it from bash.
#
# It reads the run's $run, $accel, $lane (the lane's directory: relay, port file, pids), $bao and
# the boot settings that run_case declares for each case (see there) and a case function changes:
# $answer, $events, $watch_pat, $root_disk, $root_snapshot, $data_disk, $data_snapshot,
# $tpm_state, $vmlinuz, $initrd, $result_size. It sets run_case's $typed, $boot_status,
# $boot_wall and $watch_s.
#
#   boot NAME CASE LIMIT [KERNEL-ARGS]   one guest until it powers off or LIMIT seconds pass
#   serve down|up|SERVER                 what the lane's relay reaches from now on
#   result NAME KEY, section NAME TITLE  what the guest recorded (keys: tests/vm/guest/dw-vmtest)
#   fail TEXT, verdict NAME              a fault of the boot NAME; its line, PASSED or FAILED
# shellcheck shell=bash disable=SC2034,SC2154  # the settings and results are run_case's

# serve ACTION: down (refused), up (the real server), or the name of another server
serve() {
  case $1 in
    down) touch "$lane/down" ;;
    up) cat "$bao/port" >"$lane/port" && rm -f "$lane/down" ;;
    *) cat "$run/bao-$1/port" >"$lane/port" && rm -f "$lane/down" ;;
  esac
}

# boot NAME CASE LIMIT [KERNEL-ARGS]: the console in $run/NAME.console, the result disk's text
# in $run/NAME.result (past 1 MiB of result disk, the disk itself is kept as $run/NAME.disk).
# About once a second it plays the case's events and types at prompts (on_console).
boot() {
  local name=$1 case=$2 limit=$3 args=${4:-}
  local con=$run/$name.console serial=$run/$name.serial result=$run/$name.result.img
  local drives=(-drive "file=$root_disk,format=raw,if=virtio,cache=unsafe,snapshot=$root_snapshot"
    -drive "file=$data_disk,format=raw,if=virtio,cache=unsafe,snapshot=$data_snapshot"
    -drive "file=$result,format=raw,if=virtio,cache=unsafe")
  local kernel_args="console=ttyS0 net.ifnames=0 panic=-1 root=/dev/mapper/root ip=dhcp dw.case=$case $args"
  local qemu_pid cat_pid serial_fd tpm=() tpm_pid='' i
  # the event player's place (each boot plays the case's events from the first)
  local ev_i=0 ev_at='' last_event_at=0
  rm -f "$result" "$serial.in" "$serial.out"
  truncate -s "$result_size" "$result"
  mkfifo "$serial.in" "$serial.out"
  cat "$serial.out" >"$con" &
  cat_pid=$!
  if [ -n "$tpm_state" ]; then
    mkdir -p "$tpm_state"
    rm -f "$tpm_state/sock"
    swtpm socket --tpm2 --tpmstate "dir=$tpm_state" --ctrl "type=unixio,path=$tpm_state/sock" --terminate \
      >"$run/$name.swtpm.log" 2>&1 &
    tpm_pid=$!
    for ((i = 0; i < 50; i++)); do
      [ -S "$tpm_state/sock" ] && break
      sleep 0.1
    done
    tpm=(-chardev "socket,id=chrtpm,path=$tpm_state/sock" -tpmdev "emulator,id=tpm0,chardev=chrtpm"
      -device "tpm-tis,tpmdev=tpm0")
  fi
  qemu-system-x86_64 -accel "$accel" -m 1024 -smp 1 -nodefaults -display none -monitor none \
    -no-reboot -serial "pipe:$serial" -kernel "$vmlinuz" -initrd "$initrd" -append "$kernel_args" \
    "${drives[@]}" "${tpm[@]}" \
    -netdev "user,id=n0,restrict=on,guestfwd=tcp:10.0.2.100:8200-cmd:$lane/relay" \
    -device virtio-net-pci,netdev=n0 >"$run/$name.qemu.log" 2>&1 &
  qemu_pid=$!
  echo "$qemu_pid $cat_pid $tpm_pid" >"$lane/pids"
  exec {serial_fd}<>"$serial.in"
  typed=0 watch_s=''
  local start=$SECONDS status=ended
  while kill -0 "$qemu_pid" 2>/dev/null; do
    if [ $((SECONDS - start)) -ge "$limit" ]; then
      status="killed at its limit of $limit s"
      kill "$qemu_pid" 2>/dev/null || true
      break
    fi
    on_console "$name" "$con" $((SECONDS - start))
    sleep 1
  done
  wait "$qemu_pid" 2>/dev/null || true
  exec {serial_fd}>&-
  sleep 0.2
  kill "$cat_pid" 2>/dev/null || true
  wait "$cat_pid" 2>/dev/null || true
  if [ -n "$tpm_pid" ]; then
    kill "$tpm_pid" 2>/dev/null || true
    wait "$tpm_pid" 2>/dev/null || true
  fi
  : >"$lane/pids"
  rm -f "$serial.in" "$serial.out"
  head -c 1M "$result" | tr -d '\0' >"$run/$name.result"
  if [ "$result_size" = 1M ]; then rm -f "$result"; else mv "$result" "$run/$name.disk"; fi
  grep -q "DW-VMTEST-DONE $case" "$con" || status="$status, no end marker"
  boot_status=$status
  boot_wall=$((SECONDS - start))
}

# on_console NAME CONSOLE NOW: the case's events (PATTERN|DELAY|ACTION: DELAY seconds after
# PATTERN shows on the console, an empty one at once, each in turn; ACTION as serve takes it),
# the time from the last event to the first sight of $watch_pat, and the recovery passphrase
# typed at prompts when $answer is yes
on_console() {
  local con=$2 now=$3 pat delay action
  while [ "$ev_i" -lt "${#events[@]}" ]; do
    IFS='|' read -r pat delay action <<<"${events[ev_i]}"
    if [ -z "$ev_at" ]; then
      [ -z "$pat" ] || grep -aq -- "$pat" "$con" || break
      ev_at=$((now + delay))
    fi
    [ "$now" -ge "$ev_at" ] || break
    serve "$action"
    log "$1: server $action at $now s"
    ev_i=$((ev_i + 1)) ev_at='' last_event_at=$now
  done
  if [ -n "$watch_pat" ] && [ -z "$watch_s" ] && [ "$ev_i" -ge "${#events[@]}" ] && grep -aq -- "$watch_pat" "$con"; then
    watch_s=$((now - last_event_at))
  fi
  [ "$answer" != yes ] || type_at_prompts "$con"
}

# type_at_prompts CONSOLE: types the recovery passphrase once for each passphrase prompt seen
prompts_seen() { grep -acE 'Please unlock disk|Please enter passphrase for disk' "$1" || true; }
type_at_prompts() {
  local seen
  seen=$(prompts_seen "$1")
  while [ "$typed" -lt "$seen" ]; do
    sleep 1
    printf '%s\r' "$(cat "$run/recovery")" >&"$serial_fd"
    typed=$((typed + 1))
  done
}

result() { sed -n "s/^$2=//p" "$run/$1.result" | head -n 1; }
section() { sed -n "/^--- $2\$/,/^--- /p" "$run/$1.result" | sed '1d;/^--- /d'; }

fail() { faults+=("$*"); }

# seconds TIMES: the sum of systemd's time spans ("1min 2.345s", "830ms"), in seconds
seconds() {
  awk '{ for (i = 1; i <= NF; i++) {
      v = $i + 0
      if ($i ~ /min$/) t += v * 60; else if ($i ~ /ms$/) t += v / 1000; else t += v
    } } END { printf "%.1f", t }' <<<"$1"
}

# verdict NAME: prints the boot's line and its guest times in one write (lanes share the
# terminal), records it in $run/verdicts and starts the next boot's faults afresh
verdict() {
  local name=$1 times d k1 k2 kernel initrd text
  times="wall $boot_wall s"
  d=$(result "$name" data_unlocked_at)
  k1=$(result "$name" key_unit_start)
  k2=$(result "$name" key_unit_exit)
  # a systemd initrd counts apart; initramfs-tools' time is the kernel's
  kernel=$(section "$name" systemd-analyze | sed -n 's/.* in \(.*\) (kernel).*/\1/p')
  initrd=$(section "$name" systemd-analyze | sed -n 's/.*(kernel) + \(.*\) (initrd).*/\1/p')
  [ -z "$kernel" ] || times+="; kernel start to real root $(seconds "$kernel $initrd")s"
  [ -z "$d" ] || times+="; kernel start to data0 unlocked ${d}s"
  [ -z "$k1" ] || [ -z "$k2" ] || times+="; key unit $(awk -v a="$k1" -v b="$k2" 'BEGIN { printf "%.1f", b - a }')s"
  if [ "${#faults[@]}" -eq 0 ]; then
    printf 'PASSED %-10s (%s)\n' "$name" "$times"
    echo "passed $name" >>"$run/verdicts"
    return 0
  fi
  mkdir -p "$cache/failed"
  cp "$run/$name.console" "$run/$name.result" "$cache/failed/" 2>/dev/null || true
  text=$(printf 'FAILED %-10s (%s)\n' "$name" "$times" && printf '  - %s\n' "${faults[@]}" &&
    printf '  console kept in %s\n' "$cache/failed/$name.console")
  printf '%s\n' "$text"
  echo "failed $name" >>"$run/verdicts"
  faults=()
}
