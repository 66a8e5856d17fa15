#!/usr/bin/env bash
# Installs the completion scripts into a scratch prefix, checks that each holds what the tool
# prints, and that each shell finds it there the way it finds installed completions.
# Usage: completion_install_test.sh <build dir> <tool>
set -u
build=$1
tool=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
PATH="$(dirname "$tool"):$PATH"
export PATH HOME=$prefix

cmake --install "$build" --prefix "$prefix" --component completion >/dev/null || exit 1
failures=0
check() { # label command...
  if "${@:2}" >/dev/null 2>&1; then
    echo "ok: $1"
  else
    echo "FAIL: $1"
    failures=$((failures + 1))
  fi
}

share=$prefix/share
check "bash script" cmp "$share/bash-completion/completions/diskwarden" <("$tool" completion bash)
check "zsh script" cmp "$share/zsh/vendor-completions/_diskwarden" <("$tool" completion zsh)
check "fish script" cmp "$share/fish/vendor_completions.d/diskwarden.fish" \
  <("$tool" completion fish)

if [[ -f /usr/share/bash-completion/bash_completion ]]; then
  # shellcheck disable=SC2016 # the inner shell expands it
  check "bash-completion loads it on demand" env XDG_DATA_DIRS="$share" bash --norc --noprofile -c \
    'source /usr/share/bash-completion/bash_completion; _completion_loader diskwarden
         [[ $(complete -p diskwarden) == "complete -F __diskwarden_complete diskwarden" ]]'
fi
if command -v zsh >/dev/null; then
  check "compinit registers it from the vendor directory" zsh -f -c \
    "fpath=('$share/zsh/vendor-completions' \$fpath); autoload -U compinit; compinit -u -D
         [[ \$_comps[diskwarden] == _diskwarden ]]"
fi
if command -v fish >/dev/null; then
  check "fish finds it in the vendor directory" env XDG_DATA_DIRS="$share:/usr/share" fish -c \
    'test (complete -C "diskwarden get-key-" | string split -f 1 \t) = get-key-info'
fi

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
