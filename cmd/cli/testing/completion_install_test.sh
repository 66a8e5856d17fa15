#!/usr/bin/env bash
# Installs the completion scripts into a scratch prefix and checks that each lies where its
# shell looks and holds what the tool prints. Usage: completion_install_test.sh <build dir> <tool>
set -eu
build=$1
tool=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" --component completion >/dev/null
status=0
for pair in bash:share/bash-completion/completions/diskwarden \
    zsh:share/zsh/vendor-completions/_diskwarden \
    fish:share/fish/vendor_completions.d/diskwarden.fish; do
    shell=${pair%%:*}
    file=$prefix/${pair#*:}
    if cmp -s "$file" <("$tool" completion "$shell"); then
        echo "ok: $shell at ${pair#*:}"
    else
        echo "FAIL: $shell script missing or stale at ${pair#*:}"
        status=1
    fi
done
exit $status
