# powershell completion for @NAME@
#
# Load it in the current shell with:  @NAME@ completion powershell | Out-String | Invoke-Expression

function __@IDENT@_debug {
    param([string]$Message)
    if ($env:BASH_COMP_DEBUG_FILE) {
        try { Add-Content -LiteralPath $env:BASH_COMP_DEBUG_FILE -Value $Message -ErrorAction Stop } catch { }
    }
}

Register-ArgumentCompleter -CommandName '@NAME@' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # A word as typed, quotes removed; nothing typed is evaluated.
    function wordOf($element) {
        if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            return $element.Value
        }
        return $element.Extent.Text
    }

    $elements = @($CommandAst.CommandElements)
    $program = wordOf $elements[0]
    # The words after the program that end before the cursor, then the word under the cursor
    # (empty after a blank).
    $words = @()
    for ($i = 1; $i -lt $elements.Count; $i++) {
        if ($elements[$i].Extent.EndOffset -lt $CursorPosition) { $words += wordOf $elements[$i] }
    }
    $words += $WordToComplete
    $requestArgs = @('@REQUEST@') + $words
    # Before 7.3 PowerShell drops empty arguments of native commands unless they are quoted.
    $version = $PSVersionTable.PSVersion
    if ($version.Major -lt 7 -or ($version.Major -eq 7 -and $version.Minor -lt 3) -or
        $PSNativeCommandArgumentPassing -eq 'Legacy') {
        $requestArgs = @($requestArgs | ForEach-Object { if ($_ -eq '') { '""' } else { $_ } })
    }
    __@IDENT@_debug "========= completion for @NAME@ ========="
    __@IDENT@_debug "request: $program $requestArgs"
    $out = @(& $program @requestArgs 2>$null)

    # The last line carries the directive after its final ":"; the lines before are candidates.
    $directive = 0
    $lines = @()
    if ($out.Count -gt 0) {
        if ([string]$out[-1] -match ':(\d+)$') { $directive = [long]$Matches[1] }
        if ($out.Count -gt 1) { $lines = $out[0..($out.Count - 2)] }
    }
    __@IDENT@_debug "directive: $directive, lines: $($lines.Count)"
    if ($directive -band 1) {
        __@IDENT@_debug "the program reported an error: nothing to complete"
        return
    }

    $showHints = $env:@GENERAL_ACTIVE_HELP@ -ne '0' -and $env:@ACTIVE_HELP@ -ne '0'
    $values = @()
    $results = @()
    $hints = @()
    foreach ($line in $lines) {
        if (-not $line) { continue }
        if ($line.StartsWith('_activeHelp_ ')) {
            $hints += $line.Substring(13)
            continue
        }
        $parts = @($line -split "`t", 2)
        $values += $parts[0]
        $description = if ($parts.Count -gt 1 -and $parts[1]) { $parts[1] } else { $parts[0] }
        $results += [pscustomobject]@{ Name = $parts[0]; Description = $description }
    }

    if ($directive -band 8) {
        # The values are file extensions: files with one of them, and directories.
        $slash = $WordToComplete.LastIndexOfAny([char[]]@('/', '\'))
        $folder = if ($slash -ge 0) { $WordToComplete.Substring(0, $slash + 1) } else { '' }
        $pattern = [System.Management.Automation.WildcardPattern]::Escape($WordToComplete) + '*'
        Get-ChildItem -Path $pattern -ErrorAction SilentlyContinue | Where-Object {
            $item = $_
            $item.PSIsContainer -or ($values | Where-Object { $item.Name.EndsWith(".$_") })
        } | ForEach-Object {
            [System.Management.Automation.CompletionResult]::new("$folder$($_.Name)", $_.Name, 'ProviderItem', $_.Name)
        }
        return
    }
    if ($directive -band 16) {
        # Directories only, inside the directory named by the first value if there is one.
        $base = if ($values.Count -gt 0 -and $values[0]) { $values[0] } else { '.' }
        $pattern = [System.Management.Automation.WildcardPattern]::Escape($WordToComplete) + '*'
        Get-ChildItem -LiteralPath $base -Directory -ErrorAction SilentlyContinue | Where-Object {
            $_.Name -like $pattern
        } | ForEach-Object {
            [System.Management.Automation.CompletionResult]::new($_.Name, $_.Name, 'ProviderContainer', $_.Name)
        }
        return
    }

    # Keep the candidates that fit what is typed; for "--flag=va" they complete the part
    # after "=" and keep the flag in front.
    $typed = $WordToComplete
    $prefix = ''
    if ($WordToComplete -like '-*=*') {
        $at = $WordToComplete.IndexOf('=')
        $prefix = $WordToComplete.Substring(0, $at + 1)
        $typed = $WordToComplete.Substring($at + 1)
    }
    $fit = @($results | Where-Object { $_.Name.StartsWith($typed, [System.StringComparison]::Ordinal) })
    __@IDENT@_debug "candidates that fit: $($fit.Count)"

    # Hints show in the list; choosing one leaves the word as it is.
    if ($showHints) {
        foreach ($hint in $hints) {
            [System.Management.Automation.CompletionResult]::new($WordToComplete, $hint, 'ParameterValue', $hint)
        }
    }
    if ($fit.Count -eq 0) {
        if ($directive -band 4) {
            __@IDENT@_debug "no candidate and no file completion"
            # An empty result keeps PowerShell from falling back to file names.
            return ''
        }
        __@IDENT@_debug "no candidate: file completion"
        return
    }
    if (-not ($directive -band 32)) { $fit = @($fit | Sort-Object -Property Name) }
    # A lone candidate gets its blank here, unless the directive forbids one.
    $space = if ($fit.Count -eq 1 -and -not ($directive -band 2)) { ' ' } else { '' }
    foreach ($candidate in $fit) {
        [System.Management.Automation.CompletionResult]::new(
            "$prefix$($candidate.Name)$space", $candidate.Name, 'ParameterValue', $candidate.Description)
    }
}
