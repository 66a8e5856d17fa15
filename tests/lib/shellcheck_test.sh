#!/usr/bin/env bash
# Every shell script in the tree (git ls-files, new files too) is shellcheck clean, followed into what it sources
# and checked as the shell it is written for: the first line (#!/bin/sh, bash or dash), else its
# "shellcheck shell=" directive, else bash for a .bash file. A .sh file that says
# none of these fails. Skipped (77) without shellcheck or outside a git checkout.
# Usage: shellcheck_test.sh
set -u
# shellcheck source=SCRIPTDIR/check.sh
. "$(dirname "$0")/check.sh"
need shellcheck git
cd "$DW_SOURCE_DIR" || exit 1
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || skip "not a git checkout"

# shell_of FILE: sh, dash or bash; nothing for a file that is no shell script, "unknown" for a
# .sh file that does not say
shell_of() {
  local first directive
  first=$(head -n 1 -- "$1" | tr -d '\0')
  directive=$(tr -d '\0' <"$1" | sed -n 's/^# shellcheck shell=\([a-z]*\).*/\1/p' | head -n 1)
  if [[ $first =~ ^#!.*[/\ ]((ba|da)?sh)([[:space:]]|$) ]]; then
    echo "${BASH_REMATCH[1]}"
  elif [ -n "$directive" ]; then
    echo "$directive"
  elif [[ $1 == *.bash ]]; then
    echo bash
  elif [[ $1 == *.sh ]]; then
    echo unknown
  fi
}

# The bash completion template keeps two checks off, since the tool prints its bytes as they
# are: SC2034 (`prev` is filled by the completion helpers' calling convention, not read) and
# SC2088 (the "~" compared is the typed word, deliberately unexpanded).
options_of() {
  case $1 in
    cmd/cli/completion/diskwarden.bash) echo "-e SC2034,SC2088" ;;
  esac
}

scripts=0
while IFS= read -r f; do
  [ -f "$f" ] || continue
  shell=$(shell_of "$f")
  [ -n "$shell" ] || continue
  scripts=$((scripts + 1))
  if [ "$shell" = unknown ]; then
    fail "$f: no #! line or shellcheck shell= directive says which shell it is for"
    continue
  fi
  read -ra options <<<"$(options_of "$f")"
  check "$f ($shell)" "" "$(shellcheck -x -s "$shell" "${options[@]}" -- "$f" 2>&1)"
done < <(git ls-files --cached --others --exclude-standard)
echo "$scripts shell scripts"
checks_done shellcheck
