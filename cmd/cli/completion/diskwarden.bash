# bash completion for @NAME@                                -*- shell-script -*-
#
# Load it in the current shell with:  source <(@NAME@ completion bash)

__@IDENT@_debug() {
    if [[ -n ${BASH_COMP_DEBUG_FILE-} ]]; then
        printf '%s\n' "$*" 2>/dev/null >>"$BASH_COMP_DEBUG_FILE"
    fi
}

# Stands in for _get_comp_words_by_ref -n =: cur prev words cword when the bash-completion
# package is missing: the line up to the cursor split at blanks only, so "--flag=value" and
# "a:b" stay one word each. Fills the caller's cur, prev, words and cword.
__@IDENT@_get_words() {
    local line=${COMP_LINE:0:COMP_POINT}
    read -r -a words <<<"$line"
    if [[ ${#words[@]} -eq 0 || $line == *[[:space:]] ]]; then
        words+=("")
    fi
    cword=$((${#words[@]} - 1))
    cur=${words[cword]}
    prev=
    if ((cword > 0)); then
        prev=${words[cword - 1]}
    fi
}

# Writes one entry per line: a value padded to the widest one, then its description, cut to
# fit the terminal. Used only when bash lists the entries, never for insertion.
__@IDENT@_describe() {
    local -n __values=$1 __descriptions=$2
    local width=0 i entry max=${COLUMNS:-80}
    for i in "${!__values[@]}"; do
        if ((${#__values[i]} > width)); then
            width=${#__values[i]}
        fi
    done
    for i in "${!__values[@]}"; do
        entry=${__values[i]}
        if [[ -n ${__descriptions[i]} ]]; then
            printf -v entry '%-*s  (%s)' "$width" "$entry" "${__descriptions[i]}"
            if ((${#entry} > max - 1 && max > width + 8)); then
                entry="${entry:0:max-5}...)"
            fi
        fi
        printf '%s\n' "$entry"
    done
}

__@IDENT@_complete() {
    local cur prev words cword
    COMPREPLY=()
    if declare -F _get_comp_words_by_ref >/dev/null; then
        _get_comp_words_by_ref -n =: cur prev words cword
    else
        __@IDENT@_get_words
    fi
    __@IDENT@_debug "========= completion for @NAME@ ========="
    __@IDENT@_debug "cur: '$cur', cword: $cword, words: ${words[*]}, COMP_TYPE: ${COMP_TYPE-}"
    if ((cword < 1)); then
        return
    fi

    # The program as typed; only a leading ~ is expanded, nothing typed is evaluated.
    local program=${words[0]}
    if [[ $program == "~" || $program == "~/"* ]]; then
        program=$HOME${program:1}
    fi
    local -a request=(@REQUEST@ "${words[@]:1:cword-1}" "$cur")
    __@IDENT@_debug "request: $program ${request[*]}"
    local out
    out=$("$program" "${request[@]}" 2>/dev/null)

    # The last line carries the directive after its final ":"; the lines before are candidates.
    local last=${out##*$'\n'} directive=0
    if [[ $last == *:* ]]; then
        directive=${last##*:}
    fi
    if [[ ! $directive =~ ^[0-9]+$ ]]; then
        directive=0
    fi
    directive=$((10#$directive))
    local -a lines=()
    if [[ $out == *$'\n'* ]]; then
        mapfile -t lines <<<"${out%$'\n'*}"
    fi
    __@IDENT@_debug "directive: $directive, lines: ${#lines[@]}"
    if ((directive & 1)); then
        __@IDENT@_debug "the program reported an error: nothing to complete"
        return
    fi

    local -a values=() descriptions=() hints=()
    local line
    for line in "${lines[@]}"; do
        if [[ -z $line ]]; then
            continue
        fi
        if [[ $line == "_activeHelp_ "* ]]; then
            hints+=("${line#_activeHelp_ }")
            continue
        fi
        values+=("${line%%$'\t'*}")
        if [[ $line == *$'\t'* ]]; then
            descriptions+=("${line#*$'\t'}")
        else
            descriptions+=("")
        fi
    done

    # Hints are messages: shown when bash lists the choices, never inserted.
    local listing=
    case ${COMP_TYPE-} in
    63 | 33 | 64) listing=1 ;;
    esac
    if [[ -n $listing && ${#hints[@]} -gt 0 ]]; then
        printf '\n%s' "${hints[@]}" >&2
        printf '\n' >&2
    fi

    local entry
    if ((directive & 8)); then
        # The values are file extensions: files with one of them, and directories.
        local ext
        while IFS= read -r entry; do
            if [[ -d $entry ]]; then
                COMPREPLY+=("$entry")
                continue
            fi
            for ext in "${values[@]}"; do
                if [[ $entry == *."$ext" ]]; then
                    COMPREPLY+=("$entry")
                    break
                fi
            done
        done < <(compgen -f -- "$cur")
        compopt -o filenames 2>/dev/null
        __@IDENT@_debug "files by extension: ${#COMPREPLY[@]}"
        return
    fi
    if ((directive & 16)); then
        # Directories only, inside the directory named by the first value if there is one.
        if [[ -n ${values[0]-} ]]; then
            while IFS= read -r entry; do
                COMPREPLY+=("$entry/")
            done < <(cd -- "${values[0]}" 2>/dev/null && compgen -d -- "$cur")
            compopt -o nospace 2>/dev/null
        else
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            compopt -o filenames 2>/dev/null
        fi
        __@IDENT@_debug "directories: ${#COMPREPLY[@]}"
        return
    fi

    # Keep the values that fit what is typed; for "--flag=va" they complete the part after "=".
    local typed=$cur prefix=
    if [[ $cur == -*=* ]]; then
        typed=${cur#*=}
        if [[ $COMP_WORDBREAKS != *=* ]]; then
            prefix=${cur%%=*}=
        fi
    fi
    # bash replaces only the text after the last word-breaking ":".
    local colon=
    if [[ $COMP_WORDBREAKS == *:* && $typed == *:* ]]; then
        colon=${typed%"${typed##*:}"}
    fi
    local -a fit=() fit_descriptions=()
    local i
    for i in "${!values[@]}"; do
        if [[ ${values[i]} == "$typed"* ]]; then
            fit+=("$prefix${values[i]#"$colon"}")
            fit_descriptions+=("${descriptions[i]}")
        fi
    done
    __@IDENT@_debug "candidates that fit: ${fit[*]}"

    if ((${#fit[@]} == 0)); then
        if ((directive & 4)); then
            __@IDENT@_debug "no candidate and no file completion"
        else
            __@IDENT@_debug "no candidate: file completion"
            compopt -o default 2>/dev/null
        fi
        return
    fi
    if ((directive & 2)); then
        compopt -o nospace 2>/dev/null
    fi
    if ((directive & 32)); then
        compopt -o nosort 2>/dev/null
    fi
    if [[ -n $listing && ${#fit[@]} -gt 1 ]]; then
        mapfile -t COMPREPLY < <(__@IDENT@_describe fit fit_descriptions)
    else
        COMPREPLY=("${fit[@]}")
    fi
}

complete -F __@IDENT@_complete @NAME@
