#!/usr/bin/env bash
# Loads the completion script that the tool prints into a real shell and compares what the
# shell offers. Usage: completion_shells_test.sh <directory holding diskwarden> <shell>, where
# <shell> is bash (with the bash-completion package), bash-alone (without it), fish or zsh
# (driven under tmux). Exits 77, the skip status, when the shell is missing.
set -u

tool_dir=$(cd "$1" && pwd)
shell=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/../../../tests/lib/check.sh
. "$here/../../../tests/lib/check.sh"
export PATH="$tool_dir:$PATH"
export LC_ALL=C.UTF-8
unset BASH_COMP_DEBUG_FILE DISKWARDEN_COMPLETION_DESCRIPTIONS COMMAND_LINE_COMPLETION_DESCRIPTIONS
unset DISKWARDEN_ACTIVE_HELP COMMAND_LINE_ACTIVE_HELP

if ! command -v diskwarden >/dev/null; then
  echo "no diskwarden in $tool_dir" >&2
  exit 1
fi

dw_scratch || exit 1
work=$DW_SCRATCH

# A stand-in program that records its words and gives a chosen answer, for the directive bits
# the tool itself never produces. The scripts run it because it is typed as a path.
mkdir -p "$work/stub" "$work/files/sub/inner"
cat >"$work/stub/diskwarden" <<'EOF'
#!/bin/sh
printf '%s\n' "$@" >"$STUB_ARGS"
printf '%b' "$STUB_ANSWER"
EOF
chmod +x "$work/stub/diskwarden"
: >"$work/files/a.txt"
: >"$work/files/b.log"
export STUB_ARGS=$work/stub.args
stub=$work/stub/diskwarden

root_names='completion
delete-key
get-key
get-key-info
help
rotate-key'
root_described=$'completion\tGenerate the autocompletion script for the specified shell
delete-key\tDelete a dmcrypt key in vault
get-key\tRetrieve a dmcrypt key, generating first if it does not exist.
get-key-info\tGet key info
help\tHelp about any command
rotate-key\tRotate an existing key'

# ---------------------------------------------------------------------------------- bash
run_bash() { # with-package|alone
  if [[ $1 == with-package && ! -f /usr/share/bash-completion/bash_completion ]]; then
    skip "bash-completion is not installed"
  fi
  diskwarden completion bash >"$work/script.bash" || return 1
  cat >"$work/harness.bash" <<'EOF'
# Calls the registered function as readline would for a line with the cursor at its end,
# words split at blanks and at "=" and ":" as COMP_WORDBREAKS does, and prints COMPREPLY.
# compopt is recorded instead of applied, since no completion is really running.
complete_line() { # type line
    COMP_TYPE=$1 COMP_LINE=$2 COMP_POINT=${#2}
    local -a blank
    read -r -a blank <<<"$COMP_LINE"
    [[ $COMP_LINE == *' ' ]] && blank+=("")
    COMP_WORDS=()
    local word
    for word in "${blank[@]}"; do
        while [[ $word =~ ^([^=:]*)([=:])(.*)$ ]]; do
            [[ -n ${BASH_REMATCH[1]} ]] && COMP_WORDS+=("${BASH_REMATCH[1]}")
            COMP_WORDS+=("${BASH_REMATCH[2]}")
            word=${BASH_REMATCH[3]}
        done
        if [[ -n $word || ${#COMP_WORDS[@]} -eq 0 || $word == "${blank[-1]}" ]]; then
            COMP_WORDS+=("$word")
        fi
    done
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    : >"$COMPOPT_LOG"
    local func
    func=$(complete -p diskwarden | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    "$func" diskwarden "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}"
}
compopt() { printf '%s\n' "$*" >>"$COMPOPT_LOG"; }
EOF
  local prelude="source '$work/harness.bash'"
  if [[ $1 == with-package ]]; then
    prelude="source /usr/share/bash-completion/bash_completion; $prelude"
  fi
  export COMPOPT_LOG=$work/compopt.log COLUMNS=200
  b() { # [env...] type line: completes in a fresh shell with the script loaded
    env "${@:1:$#-2}" bash --norc --noprofile -c \
      "$prelude; source '$work/script.bash'; complete_line '${*: -2:1}' '${*: -1}'"
  }

  check "bash: get" $'get-key\nget-key-info' "$(b 9 'diskwarden get')"
  check "bash: get, listed with descriptions" \
    $'get-key       (Retrieve a dmcrypt key, generating first if it does not exist.)\nget-key-info  (Get key info)' \
    "$(b 63 'diskwarden get')"
  check "bash: get-key --" "--name" "$(b 9 'diskwarden get-key --')"
  check "bash: root" "$root_names" "$(b 9 'diskwarden ')"
  check "bash: help" "$root_names" "$(b 9 'diskwarden help ')"
  check "bash: no descriptions" $'get-key\nget-key-info' \
    "$(DISKWARDEN_COMPLETION_DESCRIPTIONS=0 b 63 'diskwarden get')"

  check "bash: default directive falls back to files" "" "$(b 9 'diskwarden get-key -n data0 ')"
  check "bash: ... through compopt" "-o default" "$(cat "$COMPOPT_LOG")"
  check "bash: no-file directive" "" "$(b 9 'diskwarden get-key --help ')$(cat "$COMPOPT_LOG")"

  local debug=$work/bash-debug.log
  rm -f "$debug"
  b BASH_COMP_DEBUG_FILE="$debug" 9 'diskwarden nosuch ' >/dev/null
  check "bash: debug lines of the script" "========= completion for diskwarden =========" \
    "$(grep -m1 -o '=* completion for diskwarden =*' "$debug")"
  check "bash: debug line of the program" \
    "[Debug] [Error] unable to find a command for arguments: [nosuch]" \
    "$(grep -F '[Debug]' "$debug")"

  check "bash: words up to the cursor" "--name" \
    "$(STUB_ANSWER='--name\tThe name\n:4\n' b 9 "$stub get-key --na")"
  check "bash: ... reach the program" $'__complete\nget-key\n--na' "$(cat "$STUB_ARGS")"
  STUB_ANSWER=':0\n' b 9 "$stub get-key " >/dev/null
  check "bash: an empty word after a blank" $'__complete\nget-key\n\n.' "$(
    cat "$STUB_ARGS"
    echo .
  )"
  check "bash: flag value after =" "data0" \
    "$(STUB_ANSWER='data0\n:4\n' b 9 "$stub get-key --name=da")"
  check "bash: ... the program gets the whole word" $'__complete\nget-key\n--name=da' \
    "$(cat "$STUB_ARGS")"
  check "bash: colon in values" "c" "$(STUB_ANSWER='a:b:c\n:4\n' b 9 "$stub a:b:")"
  check "bash: error directive" "" "$(STUB_ANSWER='x\n:1\n' b 9 "$stub ")$(cat "$COMPOPT_LOG")"
  check "bash: no space" $'one\n-o nospace' \
    "$(STUB_ANSWER='one\n:6\n' b 9 "$stub o")"$'\n'"$(cat "$COMPOPT_LOG")"
  check "bash: keep order" $'b\na\n-o nosort' \
    "$(STUB_ANSWER='b\na\n:36\n' b 9 "$stub ")"$'\n'"$(cat "$COMPOPT_LOG")"
  check "bash: file extensions" $'a.txt\nsub\n-o filenames' \
    "$(cd "$work/files" && STUB_ANSWER='txt\n:8\n' b 9 "$stub " | sort)"$'\n'"$(cat "$COMPOPT_LOG")"
  check "bash: directories" $'sub\n-o filenames' \
    "$(cd "$work/files" && STUB_ANSWER=':16\n' b 9 "$stub ")"$'\n'"$(cat "$COMPOPT_LOG")"
  check "bash: directories inside one" $'inner/\n-o nospace' \
    "$(cd "$work/files" && STUB_ANSWER='sub\n:16\n' b 9 "$stub ")"$'\n'"$(cat "$COMPOPT_LOG")"
  check "bash: hints are shown, not inserted" $'\na hint\nx' \
    "$(STUB_ANSWER='_activeHelp_ a hint\nx\n:4\n' b 63 "$stub " 2>&1)"
}

# ---------------------------------------------------------------------------------- fish
run_fish() {
  need fish
  diskwarden completion fish >"$work/script.fish" || return 1
  diskwarden completion fish --no-descriptions >"$work/script-nodesc.fish" || return 1
  f() { # line [script]: the candidates fish offers
    fish --no-config -c "source '${2:-$work/script.fish}'; complete -C '$1'"
  }

  check "fish: get" $'get-key\tRetrieve a dmcrypt key, generating first if it does not exist.\nget-key-info\tGet key info' \
    "$(f 'diskwarden get')"
  check "fish: get-key --" $'--name\tThe dmcrypt key name' "$(f 'diskwarden get-key --')"
  check "fish: root" "$root_described" "$(f 'diskwarden ')"
  check "fish: help" "$root_described" "$(f 'diskwarden help ')"
  check "fish: no descriptions" $'get-key\nget-key-info' \
    "$(f 'diskwarden get' "$work/script-nodesc.fish")"
  check "fish: default directive falls back to files" $'a.txt\nb.log\nsub/' \
    "$(cd "$work/files" && f 'diskwarden get-key -n data0 ' | cut -f1)"
  check "fish: no-file directive" "" "$(cd "$work/files" && f 'diskwarden get-key --help ')"

  local debug=$work/fish-debug.log
  BASH_COMP_DEBUG_FILE=$debug f 'diskwarden nosuch ' >/dev/null
  check "fish: debug lines" $'========= completion for diskwarden =========\n[Debug] [Error] unable to find a command for arguments: [nosuch]' \
    "$(grep -e '=====' -e '\[Debug\]' "$debug")"

  STUB_ANSWER=':0\n' f "$stub get-key " >/dev/null
  check "fish: an empty word after a blank" $'__complete\nget-key\n\n.' "$(
    cat "$STUB_ARGS"
    echo .
  )"
  check "fish: flag value after =" "--name=data0" \
    "$(STUB_ANSWER='data0\n:4\n' f "$stub get-key --name=da")"
  check "fish: error directive" "" "$(STUB_ANSWER='x\n:1\n' f "$stub ")"
  check "fish: sorted" $'alpha\nzeta' "$(STUB_ANSWER='zeta\nalpha\n:4\n' f "$stub ")"
  check "fish: keep order" $'zeta\nalpha' "$(STUB_ANSWER='zeta\nalpha\n:36\n' f "$stub ")"
  check "fish: file extensions" $'a.txt\nsub/' \
    "$(cd "$work/files" && STUB_ANSWER='txt\n:8\n' f "$stub " | cut -f1)"
  check "fish: directories inside one" "inner/" \
    "$(cd "$work/files" && STUB_ANSWER='sub\n:16\n' f "$stub " | cut -f1)"
  check "fish: hints are shown, not inserted" $'\na hint\nx' \
    "$(STUB_ANSWER='_activeHelp_ a hint\nx\n:4\n' f "$stub " 2>&1)"
  check "fish: hints silenced by the variable" "x" \
    "$(DISKWARDEN_ACTIVE_HELP=0 STUB_ANSWER='_activeHelp_ a hint\nx\n:4\n' f "$stub " 2>&1)"
}

# ---------------------------------------------------------------------------------- zsh
run_zsh() {
  need zsh tmux
  mkdir -p "$work/zdot" "$work/zfunc"
  diskwarden completion zsh >"$work/zfunc/_diskwarden" || return 1

  # screen: the pane after typing `keys` and a tab in a fresh interactive zsh whose
  # completion comes from the script, sourced or autoloaded from $fpath.
  z() { # sourced|autoloaded keys expect [after]: waits until the pane shows `expect`
    local how=$1 keys=$2 expect=$3 after=${4-} sock
    pane() {
      tmux -S "$sock" capture-pane -p 2>/dev/null | sed -e 's/ *$//' -e '/^$/d'
      return "${PIPESTATUS[0]}"
    }
    {
      echo "PS1='> '"
      echo "unsetopt beep listambiguous" # list at once, even after inserting a prefix
      [[ $how == autoloaded ]] && echo "fpath=('$work/zfunc' \$fpath)"
      echo "autoload -U compinit && compinit -u -D"
      [[ $how == sourced ]] && echo "source <(diskwarden completion zsh)"
    } >"$work/zdot/.zshrc"
    # A server of its own for each shell: one that is still shutting down is never reused.
    sock=$(mktemp -u "$work/tmux.XXXXXX")
    tmux -S "$sock" -f /dev/null new-session -d -x 160 -y 30 \
      "cd '$work/files' && env ZDOTDIR='$work/zdot' PATH='$PATH' TERM=xterm \
             STUB_ARGS='$STUB_ARGS' STUB_ANSWER='${STUB_ANSWER-}' zsh -i" || return
    local screen i
    for ((i = 0; i < 100; i++)); do # the prompt, alone on its line
      screen=$(pane) || break
      [[ $screen == '>' ]] && break
      sleep 0.1
    done
    tmux -S "$sock" send-keys -l "$keys"
    tmux -S "$sock" send-keys Tab
    # Keys typed after the tab show once the completion is over.
    [[ -n $after ]] && tmux -S "$sock" send-keys -l "$after"
    for ((i = 0; i < 100; i++)); do
      screen=$(pane) || break
      [[ $screen == *"$expect"* ]] && break
      sleep 0.1
    done
    tmux -S "$sock" kill-server
    printf '%s\n' "$screen"
  }

  check "zsh: get" "> diskwarden get-key
get-key       -- Retrieve a dmcrypt key, generating first if it does not exist.
get-key-info  -- Get key info" "$(z sourced 'diskwarden get' 'Get key info')"
  check "zsh: get-key --" "> diskwarden get-key --name" \
    "$(z sourced 'diskwarden get-key --' 'name')"
  local root_listing="completion    -- Generate the autocompletion script for the specified shell
delete-key    -- Delete a dmcrypt key in vault
get-key       -- Retrieve a dmcrypt key, generating first if it does not exist.
get-key-info  -- Get key info
help          -- Help about any command
rotate-key    -- Rotate an existing key"
  check "zsh: root" "> diskwarden
$root_listing" "$(z sourced 'diskwarden ' 'rotate-key')"
  check "zsh: help" "> diskwarden help
$root_listing" "$(z sourced 'diskwarden help ' 'rotate-key')"
  check "zsh: autoloaded from fpath" "> diskwarden completion" \
    "$(z autoloaded 'diskwarden compl' 'completion')"
  check "zsh: default directive falls back to files" "> $stub get-key
a.txt  b.log  sub/" "$(STUB_ANSWER=':0\n' z sourced "$stub get-key " 'sub/')"
  check "zsh: ... the program got an empty word after the blank" \
    $'__complete\nget-key\n\n.' "$(
      cat "$STUB_ARGS"
      echo .
    )"
  check "zsh: no-file directive" "> $stub get-key #" \
    "$(STUB_ANSWER=':4\n' z sourced "$stub get-key " 'get-key #' '#')"
  check "zsh: file extensions" "> $stub x
a.txt  sub/" "$(STUB_ANSWER='txt\n:8\n' z sourced "$stub x " 'sub/')"
  check "zsh: directories inside one" "> $stub x inner/" \
    "$(STUB_ANSWER='sub\n:16\n' z sourced "$stub x " 'inner/')"
  # Extensions are answer text: one that is not plain is dropped and none is ever run. A
  # command that leaves a mark stands for the code an answer could carry.
  mkdir -p "$work/bin"
  printf '#!/bin/sh\n: >"%s/ran"\n' "$work" >"$work/bin/leave-mark"
  chmod +x "$work/bin/leave-mark"
  # shellcheck disable=SC2016 # the backquotes and $(...) are for zsh, not for this shell
  local hostile='`leave-mark`\n$(leave-mark)\n*(e:leave-mark:)\ntxt\n:8\n'
  check "zsh: hostile extensions" "> $stub x
a.txt  sub/" "$(PATH=$work/bin:$PATH STUB_ANSWER=$hostile z sourced "$stub x " 'sub/')"
  check "zsh: ... run nothing" "" "$(ls "$work/ran" 2>/dev/null)"
}

case $shell in
  bash) run_bash with-package ;;
  bash-alone) run_bash alone ;;
  fish) run_fish ;;
  zsh) run_zsh ;;
  *)
    echo "unknown shell $shell" >&2
    exit 2
    ;;
esac || failures=$((failures + 1))

checks_done "completion in $shell"
