#!/usr/bin/env bash
# Installs the package that scripts/package.sh put into dist/, checks it as a user meets it
# (man pages, --help, completion in real bash, zsh and fish from the installed files alone),
# then purges it and checks that nothing is left. Meant for a throw-away machine: it installs
# and removes a system package. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=$(dpkg --print-architecture)
debs=(dist/diskwarden_*_"$arch".deb)
if [ ! -f "${debs[0]}" ] || [ ${#debs[@]} -ne 1 ]; then
  echo "package-check: expected one dist/diskwarden_*_$arch.deb; run scripts/package.sh" >&2
  exit 1
fi
if dpkg-query -W -f='${Status}' diskwarden 2>/dev/null | grep -q installed; then
  echo "package-check: diskwarden is installed already; this check needs a machine without it" >&2
  exit 1
fi

work=$(mktemp -d)
cleanup() {
  dpkg --purge diskwarden >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=tests/lib/check.sh disable=SC1091 # run from the tree's root
. tests/lib/check.sh

# Images that leave out documentation must not hide what is checked here.
dpkg --path-include='/usr/share/man/*' --path-include='/usr/share/doc/diskwarden/*' \
  -i "${debs[0]}"
mapfile -t files < <(dpkg-query -L diskwarden | grep -vx '/\.')

# A clean environment: only the installed files can answer.
clean() { env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" LC_ALL=C.UTF-8 TERM=xterm "$@"; }
mkdir -p "$work/home"

check "man -w diskwarden" /usr/share/man/man1/diskwarden.1.gz "$(clean man -w diskwarden)"
check "man -w diskwarden.toml" /usr/share/man/man5/diskwarden.toml.5.gz \
  "$(clean man -w diskwarden.toml)"
check "man -w diskwarden-luks" /usr/share/man/man8/diskwarden-luks.8.gz \
  "$(clean man -w diskwarden-luks)"
check "man -w diskwarden-key@.service" /usr/share/man/man8/diskwarden-key@.service.8.gz \
  "$(clean man -w diskwarden-key@.service)"
mapfile -t pages < <(dpkg-query -L diskwarden | grep '^/usr/share/man/.*\.gz$')
check "the man pages render without warnings" "" \
  "$(clean man --warnings -E UTF-8 -l "${pages[@]}" 2>&1 >/dev/null)"
check "/etc/diskwarden is 0750 and empty" "750 root:root 0" \
  "$(stat -c '%a %U:%G' /etc/diskwarden) $(find /etc/diskwarden -mindepth 1 | wc -l)"
# Boot pieces: the settings file is a conffile, and no unit instance is enabled by installing.
check "/etc/default/diskwarden is a conffile" /etc/default/diskwarden \
  "$(dpkg-query -W -f='${Conffiles}\n' diskwarden | awk '$1 == "/etc/default/diskwarden" {print $1}')"
# (deb-systemd-helper keeps a .dsh-also record of what enabling the timer would do: not an
# enablement)
unit_state() {
  find /etc/systemd /var/lib/systemd/deb-systemd-helper-enabled \
    /var/lib/systemd/deb-systemd-helper-masked -name '*diskwarden*' ! -name '*.dsh-also' 2>/dev/null || true
}
check "installing enables no unit" "" "$(unit_state)"
help_status=0
help_text=$(clean /usr/bin/diskwarden --help) || help_status=$?
check "diskwarden --help" "Vault dmcrypt encryption key management tool

Usage:
  diskwarden [command]

Available Commands:
  completion   Generate the autocompletion script for the specified shell
  delete-key   Delete a dmcrypt key in vault
  get-key      Retrieve a dmcrypt key, generating first if it does not exist.
  get-key-info Get key info
  help         Help about any command
  rotate-key   Rotate an existing key

Flags:
  -h, --help   help for diskwarden

Use \"diskwarden [command] --help\" for more information about a command.
status 0" "$help_text
status $help_status"

check "diskwarden-luks --help" "Usage: diskwarden-luks enroll DEVICE KEYNAME [--key-file FILE] [--adopt] [--root|--data]|0" \
  "$(clean /usr/sbin/diskwarden-luks --help | head -n 1)|$(
    clean /usr/sbin/diskwarden-luks --help >/dev/null
    echo $?
  )"

root_names='completion
delete-key
get-key
get-key-info
help
rotate-key'

# bash, as an interactive shell with bash-completion does it: the completion is loaded on
# demand from its directory at the first tab; the function it registers is then called as
# readline would for the line "diskwarden ".
# shellcheck disable=SC2016 # the script is expanded by the bash under test
check "bash completes from the installed script" "$root_names" "$(clean bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    _completion_loader diskwarden
    func=$(complete -p diskwarden | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
    [[ -n $func ]] || exit 1
    compopt() { :; }
    COMP_LINE="diskwarden " COMP_POINT=11 COMP_TYPE=9 COMP_WORDS=(diskwarden "") COMP_CWORD=1
    "$func" diskwarden "" diskwarden
    printf "%s\n" "${COMPREPLY[@]}" | sort')"

check "fish completes from the installed script" "$root_names" \
  "$(clean fish -c 'complete -C "diskwarden "' | cut -f1 | sort)"

# zsh, interactive under tmux: compinit finds _diskwarden in the vendor directory of its fpath.
mkdir -p "$work/zdot"
printf '%s\n' "PS1='> '" 'unsetopt beep' 'autoload -U compinit && compinit -u' >"$work/zdot/.zshrc"
sock=$work/tmux.sock
screen=
clean tmux -S "$sock" -f /dev/null new-session -d -x 160 -y 30 \
  "env ZDOTDIR='$work/zdot' zsh -i"
for ((i = 0; i < 100; i++)); do
  screen=$(tmux -S "$sock" capture-pane -p | sed -e 's/ *$//' -e '/^$/d')
  [[ $screen == '>' ]] && break
  sleep 0.1
done
tmux -S "$sock" send-keys -l 'diskwarden '
tmux -S "$sock" send-keys Tab
for ((i = 0; i < 100; i++)); do
  screen=$(tmux -S "$sock" capture-pane -p | sed -e 's/ *$//' -e '/^$/d')
  [[ $screen == *rotate-key* ]] && break
  sleep 0.1
done
tmux -S "$sock" kill-server
check "zsh completes from the installed script" "$root_names" \
  "$(sed -n 's/^\([a-z-]*\) *-- .*/\1/p' <<<"$screen" | sort)"

dpkg --purge diskwarden
left=()
for f in "${files[@]}"; do
  if [[ -e $f || -L $f ]] && ! dpkg-query -S "$f" >/dev/null 2>&1; then
    left+=("$f")
  fi
done
check "purge leaves none of the package's files" "" "$(printf '%s\n' "${left[@]}" | sed '/^$/d')"
check "purge leaves no package state" "" \
  "$(
    dpkg-query -W -f='${Status}' diskwarden 2>/dev/null
    ls /var/lib/dpkg/info/diskwarden.* 2>/dev/null
    unit_state
  )"

checks_done package-check
