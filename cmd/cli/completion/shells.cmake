# The completion shells, one entry each: "SHELL TEMPLATE INSTALLED-NAME INSTALL-DIR", the
# template a file beside this one, the install directory under the data directory, "-" for a
# script that is not installed. Embedding, writing the scripts at build time and installing
# them all read this list, so a new shell is one line here plus its script.
set(DW_COMPLETION_SHELLS
  "bash diskwarden.bash diskwarden bash-completion/completions"
  "zsh diskwarden.zsh _diskwarden zsh/vendor-completions"
  "fish diskwarden.fish diskwarden.fish fish/vendor_completions.d"
  "powershell diskwarden.ps1 - -")
