#!/usr/bin/env bash
# Installs the completion scripts into a scratch prefix, checks that each holds what the tool
# prints, and that each shell finds it there the way it finds installed completions.
# Usage: completion_install_test.sh <build dir> <tool>
set -u
build=$1
tool=$2
# shellcheck source=SCRIPTDIR/../../../tests/lib/check.sh
. "$(dirname "$0")/../../../tests/lib/check.sh"
dw_scratch || exit 1
prefix=$DW_SCRATCH
PATH="$(dirname "$tool"):$PATH"
export PATH HOME=$prefix

cmake --install "$build" --prefix "$prefix" --component completion >/dev/null || exit 1
share=$prefix/share
check_run "bash script" cmp "$share/bash-completion/completions/diskwarden" <("$tool" completion bash)
check_run "zsh script" cmp "$share/zsh/vendor-completions/_diskwarden" <("$tool" completion zsh)
check_run "fish script" cmp "$share/fish/vendor_completions.d/diskwarden.fish" \
  <("$tool" completion fish)

if [[ -f /usr/share/bash-completion/bash_completion ]]; then
  # shellcheck disable=SC2016 # the inner shell expands it
  check_run "bash-completion loads it on demand" env XDG_DATA_DIRS="$share" bash --norc --noprofile -c \
    'source /usr/share/bash-completion/bash_completion; _completion_loader diskwarden
         [[ $(complete -p diskwarden) == "complete -F __diskwarden_complete diskwarden" ]]'
fi
if command -v zsh >/dev/null; then
  check_run "compinit registers it from the vendor directory" zsh -f -c \
    "fpath=('$share/zsh/vendor-completions' \$fpath); autoload -U compinit; compinit -u -D
         [[ \$_comps[diskwarden] == _diskwarden ]]"
fi
if command -v fish >/dev/null; then
  check_run "fish finds it in the vendor directory" env XDG_DATA_DIRS="$share:/usr/share" fish -c \
    'test (complete -C "diskwarden get-key-" | string split -f 1 \t) = get-key-info'
fi

checks_done "completion install"
