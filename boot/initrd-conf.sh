# Shared by the initramfs-tools hook and the dracut module: finds the configuration as fetch-key
# will in the image (VAULT_DMCRYPT_CONF, the sealed credential, the plain file), reads a sealed
# one as the image must (with the TPM and no host key) and takes its CA file, as the image has no
# CA store. Source it from sh, then:
#   dw_conf_load IMAGE NO_HOST_KEY   sets dw_conf (the path), dw_sealed (the credential's path,
#                                    empty for a plain file) and dw_ca (the CA file); on failure
#                                    sets dw_error and returns 1. IMAGE names the image in the
#                                    texts; NO_HOST_KEY is a path that does not exist.
# It refuses a configuration that does not authenticate the server (an http:// vault_addr,
# skip_tls_verify = true) unless DISKWARDEN_ALLOW_UNAUTHENTICATED=yes in /etc/default/diskwarden.
# DISKWARDEN_CREDSTORES names other credential stores, DISKWARDEN_DEFAULTS another settings
# file, for tests.
# shellcheck shell=sh disable=SC2034  # dw_conf, dw_ca and dw_error are for the caller

# dw_conf_text: the configuration's text, into a pipe only
dw_conf_text() {
  if [ -n "$dw_sealed" ]; then
    SYSTEMD_CREDENTIAL_SECRET=$dw_no_host_key systemd-creds decrypt --name=diskwarden.toml "$dw_sealed" -
  else
    cat "$dw_conf"
  fi
}

# dw_conf_top NAME VALUE: the value of a top-level key as the tool reads it, NAME a pattern
# matching it in any letter case, VALUE an extended pattern of the values taken
dw_conf_top() {
  dw_conf_text 2>/dev/null | sed -En -e '/^[[:space:]]*\[/q' \
    -e "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*($2)[[:space:]]*(#.*)?\$/\\1/p"
}
# a basic string without escapes, or a literal string
dw_string="\"[^\"\\\\]*\"|'[^']*'"

# dw_unauthenticated: why the image would send the secret ID to a server it does not
# authenticate, or nothing
dw_unauthenticated() {
  if [ -n "$(dw_conf_top '[Vv][Aa][Uu][Ll][Tt]_[Aa][Dd][Dd][Rr]' "[\"'][Hh][Tt][Tt][Pp]:[^\"']*[\"']")" ]; then
    echo "$dw_conf has an http:// vault_addr"
  elif [ -n "$(dw_conf_top '[Ss][Kk][Ii][Pp]_[Tt][Ll][Ss]_[Vv][Ee][Rr][Ii][Ff][Yy]' true)" ]; then
    echo "$dw_conf sets skip_tls_verify = true"
  fi
}

dw_conf_load() {
  dw_image=$1 dw_no_host_key=$2 dw_sealed='' dw_ca='' dw_error=''
  dw_conf=${VAULT_DMCRYPT_CONF:-}
  if [ -z "$dw_conf" ]; then
    for dw_store in ${DISKWARDEN_CREDSTORES:-/etc/credstore.encrypted /run/credstore.encrypted /usr/lib/credstore.encrypted}; do
      [ -f "$dw_store/diskwarden.toml" ] || continue
      dw_sealed=$dw_store/diskwarden.toml
      break
    done
    dw_conf=${dw_sealed:-/etc/diskwarden/diskwarden.toml}
  fi
  if [ -n "$dw_sealed" ]; then
    # systemd-creds' own last word says why (no TPM, the host key needed, another TPM)
    if ! dw_why=$(dw_conf_text 2>&1 >/dev/null); then
      dw_error="cannot decrypt $dw_sealed as the $dw_image must, with the TPM and no host key (seal it with --with-key=tpm2): ${dw_why##*
}"
      return 1
    fi
  elif [ ! -r "$dw_conf" ]; then
    dw_error="cannot read the configuration $dw_conf"
    return 1
  fi
  dw_ca=$(dw_conf_top '[Vv][Aa][Uu][Ll][Tt]_[Cc][Aa]_[Cc][Ee][Rr][Tt]' "$dw_string")
  dw_ca=${dw_ca#?}
  dw_ca=${dw_ca%?}
  if [ -z "$dw_ca" ]; then
    dw_error="$dw_conf has no vault_ca_cert (a plain quoted path): the $dw_image has no CA store, so it needs the server's CA file"
    return 1
  fi
  case $dw_ca in
    /*) ;;
    *)
      dw_error="vault_ca_cert in $dw_conf must be an absolute path"
      return 1
      ;;
  esac
  [ -r "$dw_ca" ] || {
    dw_error="cannot read the CA file $dw_ca"
    return 1
  }
  dw_why=$(dw_unauthenticated)
  [ -n "$dw_why" ] || return 0
  dw_defaults=${DISKWARDEN_DEFAULTS:-/etc/default/diskwarden}
  dw_allow=$(sed -n 's/^DISKWARDEN_ALLOW_UNAUTHENTICATED="\{0,1\}\([a-z]*\)"\{0,1\}$/\1/p' "$dw_defaults" 2>/dev/null | tail -n 1)
  [ "$dw_allow" = yes ] && return 0
  dw_error="$dw_why: the $dw_image would send the secret ID to whoever answers on the boot network, so it needs https with the server's certificate checked (or DISKWARDEN_ALLOW_UNAUTHENTICATED=yes in $dw_defaults)"
  return 1
}
