#!/usr/bin/env bash
# Runs shellcheck on every shell script of the boot integration: the shipped ones as POSIX sh
# (they run under dash and busybox sh), the tests as bash.
set -u
cd "$(dirname "$0")/../.." || exit 1
command -v shellcheck >/dev/null || { echo "SKIP: shellcheck is missing" && exit 77; }
shellcheck -s sh boot/keyscript boot/initramfs-hook boot/initramfs-conf-hook \
  boot/initramfs-local-bottom boot/key-agent &&
  shellcheck -x -P boot/tests boot/tests/*.sh
