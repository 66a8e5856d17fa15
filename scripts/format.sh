#!/usr/bin/env bash
# Formats the tree: C++ with clang-format-14 and the repository's .clang-format, shell scripts
# with shfmt (two blanks of indentation, case items indented).
#   scripts/format.sh           rewrites the files that differ
#   scripts/format.sh --check   changes nothing; lists the files that differ and fails if any do
# Formatting installs the project's packages first; --check only needs the two formatters, and
# installs them only when it runs as root (CI on a fresh machine), else names the missing ones.
# The completion scripts under cmd/cli/completion/ are left as they are: the tool prints their
# bytes, and zsh and fish are beyond shfmt anyway.
set -euo pipefail
cd "$(dirname "$0")/.."
check=false
case ${1:-} in
  --check) check=true ;;
  '') ;;
  *)
    echo "usage: scripts/format.sh [--check]" >&2
    exit 2
    ;;
esac
if ! $check; then
  bash scripts/install-deps.sh
else
  missing=()
  for tool in clang-format-14 shfmt; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "format: not installed: ${missing[*]} (scripts/install-deps.sh installs them, as root)" >&2
      exit 1
    fi
    bash scripts/install-deps.sh
  fi
fi

mapfile -t cpp < <(git ls-files '*.cpp' '*.h')
# Shell: every *.sh, and every tracked file without an extension whose first line names sh,
# bash or dash.
shell=()
while IFS= read -r f; do
  case $f in
    cmd/cli/completion/*) continue ;;
    *.sh) shell+=("$f") ;;
    */*.* | *.*) ;;
    *) head -n 1 -- "$f" | grep -qE '^#!.*(/|env )(ba|da)?sh( |$)' && shell+=("$f") ;;
  esac
done < <(git ls-files)

shfmt_opts=(-i 2 -ci)
if ! $check; then
  clang-format-14 -i -- "${cpp[@]}"
  shfmt "${shfmt_opts[@]}" -w -- "${shell[@]}"
  exit 0
fi
differ=()
for f in "${cpp[@]}"; do
  clang-format-14 -- "$f" | cmp -s -- - "$f" || differ+=("$f")
done
while IFS= read -r f; do
  differ+=("$f")
done < <(shfmt "${shfmt_opts[@]}" -l -- "${shell[@]}")
if [ ${#differ[@]} -gt 0 ]; then
  printf 'not formatted (run scripts/format.sh): %s\n' "${differ[@]}" >&2
  exit 1
fi
echo "format: ${#cpp[@]} C++ files and ${#shell[@]} shell scripts as formatted"
