#compdef @NAME@
# zsh completion for @NAME@
#
# Load it in the current shell with:  source <(@NAME@ completion zsh)

__@IDENT@_debug() {
    if [[ -n ${BASH_COMP_DEBUG_FILE-} ]]; then
        print -r -- "$*" 2>/dev/null >>"$BASH_COMP_DEBUG_FILE"
    fi
}

# Glob qualifier for the file extensions of directive 8, kept in __@IDENT@_extensions: the
# file name is compared as plain text, so no answer text is ever taken as a pattern or code.
__@IDENT@_has_extension() {
    local extension
    for extension in "${__@IDENT@_extensions[@]}"; do
        [[ $REPLY == *."$extension" ]] && return 0
    done
    return 1
}

_@IDENT@() {
    local -a request lines values candidates hints options
    local program out last line value description hint
    local -i directive=0

    # The program as typed, quotes removed; only a leading ~ is expanded, nothing typed is
    # evaluated.
    program=${(Q)words[1]}
    if [[ $program == '~' || $program == '~/'* ]]; then
        program=$HOME${program:1}
    fi
    request=(@REQUEST@ "${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}")
    __@IDENT@_debug "========= completion for @NAME@ ========="
    __@IDENT@_debug "current: $CURRENT, prefix: '$PREFIX', words: ${words[*]}"
    __@IDENT@_debug "request: $program ${request[*]}"
    out=$("$program" "${request[@]}" 2>/dev/null)

    # The last line carries the directive after its final ":"; the lines before are candidates.
    lines=("${(@f)out}")
    last=${lines[-1]}
    if [[ $last == *:* && ${last##*:} == <-> ]]; then
        directive=$(( 10#${last##*:} ))
    fi
    lines=("${(@)lines[1,-2]}")
    __@IDENT@_debug "directive: $directive, lines: ${#lines}"
    if (( directive & 1 )); then
        __@IDENT@_debug "the program reported an error: nothing to complete"
        return 1
    fi

    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        if [[ $line == '_activeHelp_ '* ]]; then
            hints+=("${line#_activeHelp_ }")
            continue
        fi
        value=${line%%$'\t'*}
        values+=("$value")
        if [[ $line == *$'\t'* ]]; then
            description=${line#*$'\t'}
            candidates+=("${value//:/\\:}:$description")
        else
            candidates+=("${value//:/\\:}")
        fi
    done

    # Hints are messages, never inserted.
    for hint in "${hints[@]}"; do
        _message -r "$hint"
    done

    if (( directive & 8 )); then
        # The values are file extensions: files with one of them, and directories. Only plain
        # extensions count; _files gets a fixed pattern, since it evaluates its -g argument.
        local -a __@IDENT@_extensions
        for value in "${values[@]}"; do
            if [[ -n $value && $value != *[^A-Za-z0-9._+-]* ]]; then
                __@IDENT@_extensions+=("$value")
            else
                __@IDENT@_debug "extension dropped: ${(q)value}"
            fi
        done
        __@IDENT@_debug "files by extension: ${(j: :)__@IDENT@_extensions}"
        if (( ${#__@IDENT@_extensions} )); then
            _files -g '*(+__@IDENT@_has_extension)'
        else
            _files
        fi
        return
    fi
    if (( directive & 16 )); then
        # Directories only, inside the directory named by the first value if there is one.
        if [[ -n ${values[1]-} ]]; then
            value=${values[1]}
            [[ $value == /* ]] || value=$PWD/$value
            __@IDENT@_debug "directories in: $value"
            _files -/ -W "$value"
        else
            _files -/
        fi
        return
    fi

    # For "--flag=va" the values complete the part after "=".
    if [[ $PREFIX == -*=* ]]; then
        IPREFIX+=${PREFIX%%=*}=
        PREFIX=${PREFIX#*=}
    fi
    if (( directive & 2 )); then
        options+=(-S '')
    fi
    local order=
    if (( directive & 32 )); then
        order=-V
    fi
    if (( ${#candidates} )) && _describe $order 'completions' candidates "${options[@]}"; then
        return 0
    fi
    if (( directive & 4 )); then
        __@IDENT@_debug "no candidate and no file completion"
        return 1
    fi
    __@IDENT@_debug "no candidate: file completion"
    _files
}

# Autoloaded from $fpath the file is the body of _@IDENT@; sourced, it registers the function.
if [[ ${funcstack[1]-} == _@IDENT@ ]]; then
    _@IDENT@ "$@"
else
    compdef _@IDENT@ @NAME@
fi
