# fish completion for @NAME@
#
# Load it in the current shell with:  @NAME@ completion fish | source

function __@IDENT@_debug
    if test -n "$BASH_COMP_DEBUG_FILE"
        begin
            printf '%s\n' "$argv" >>"$BASH_COMP_DEBUG_FILE"
        end 2>/dev/null
    end
end

# The shell's own file completion for a word.
function __@IDENT@_files
    complete -C "__@IDENT@_no_completion_here $argv[1]"
end

function __@IDENT@_complete
    # The program as typed, unescaped; only a leading ~ is expanded, nothing typed is evaluated.
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l program $tokens[1]
    if string match -q -r '^~(/|$)' -- $program
        set program $HOME(string sub -s 2 -- $program)
    end
    __@IDENT@_debug "========= completion for @NAME@ ========="
    __@IDENT@_debug "request: $program @REQUEST@ $tokens[2..-1] '$current'"
    if not type -q -- $program
        __@IDENT@_debug "no such program: $program"
        return
    end
    set -l out ($program @REQUEST@ $tokens[2..-1] "$current" 2>/dev/null)

    # The last line carries the directive after its final ":"; the lines before are candidates.
    set -l directive 0
    if set -q out[1]
        set -l number (string match -r ':([0-9]+)$' -- $out[-1])[2]
        if test -n "$number"
            set directive (math "$number")
        end
        set -e out[-1]
    end
    __@IDENT@_debug "directive: $directive, lines: "(count $out)
    if test (math "bitand($directive, 1)") -ne 0
        __@IDENT@_debug "the program reported an error: nothing to complete"
        return
    end

    set -l values
    set -l candidates
    set -l hints
    for line in $out
        test -n "$line"; or continue
        if string match -q -- '_activeHelp_ *' $line
            set -a hints (string sub -s 14 -- $line)
            continue
        end
        set -a values (string split -f 1 \t -- $line)
        set -a candidates $line
    end

    # Hints are messages, never inserted; the variables can silence them.
    if set -q hints[1]; and test "$@GENERAL_ACTIVE_HELP@" != 0; and test "$@ACTIVE_HELP@" != 0
        printf '\n%s' $hints >&2
        printf '\n' >&2
    end

    if test (math "bitand($directive, 8)") -ne 0
        # The values are file extensions: files with one of them, and directories.
        for entry in (__@IDENT@_files "$current")
            set -l path (string split -f 1 \t -- $entry)
            if string match -q -- '*/' $path
                printf '%s\n' $entry
                continue
            end
            for ext in $values
                if string match -q -- "*.$ext" $path
                    printf '%s\n' $entry
                    break
                end
            end
        end
        return
    end
    if test (math "bitand($directive, 16)") -ne 0
        # Directories only, inside the directory named by the first value if there is one.
        set -l base ''
        if test -n "$values[1]"
            set base (string trim -r -c / -- $values[1])/
        end
        for entry in (__@IDENT@_files "$base$current")
            set -l path (string split -f 1 \t -- $entry)
            if string match -q -- '*/' $path
                string sub -s (math (string length -- "$base") + 1) -- $path
            end
        end
        return
    end

    # Keep the candidates that fit what is typed; for "--flag=va" they complete the part
    # after "=" and keep the flag in front.
    set -l typed $current
    set -l prefix ''
    if string match -q -- '-*=*' $current
        set prefix (string split -m 1 -f 1 = -- $current)=
        set typed (string split -m 1 -f 2 = -- $current)
    end
    set -l fit
    for i in (seq (count $values))
        if test (string sub -l (string length -- "$typed") -- $values[$i]) = "$typed"
            set -a fit "$prefix$candidates[$i]"
        end
    end
    __@IDENT@_debug "candidates that fit: "(count $fit)

    if not set -q fit[1]
        if test (math "bitand($directive, 4)") -ne 0
            __@IDENT@_debug "no candidate and no file completion"
            return
        end
        __@IDENT@_debug "no candidate: file completion"
        __@IDENT@_files "$current"
        return
    end
    if test (math "bitand($directive, 2)") -ne 0; and test (count $fit) -eq 1
        # fish adds a blank after a lone candidate: a second one that shares its value keeps
        # the insertion at the common prefix.
        set -l value (string split -f 1 \t -- $fit[1])
        set -a fit "$value."
    end
    if test (math "bitand($directive, 32)") -eq 0
        set fit (printf '%s\n' $fit | sort)
    end
    printf '%s\n' $fit
end

complete -c @NAME@ -e
complete -c @NAME@ -k -f -a '(__@IDENT@_complete)'
