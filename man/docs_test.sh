#!/usr/bin/env bash
# The man pages and the example configuration cover what the tool has: every command the tool
# lists and every key the configuration loader knows; and the example configuration parses.
# Usage: docs_test.sh <source dir> <tool>
set -u
src=$1
tool=$2
# shellcheck source=SCRIPTDIR/../tests/lib/check.sh
. "$(dirname "$0")/../tests/lib/check.sh"

commands=$("$tool" __completeNoDesc "" 2>/dev/null | grep -v '^:')
[[ -n $commands ]] || fail "the tool lists no commands"
for c in $commands; do
  grep -q "^\*$c\*" "$src/man/diskwarden.1.scd" || fail "diskwarden(1) has no entry for $c"
done

keys=$(sed -n 's/^ *{"\([a-z_]*\)", &VaultDmcryptConf::.*/\1/p' \
  "$src/internal/config/conf_parser.cpp")
[[ -n $keys ]] || fail "no configuration keys found in the loader"
for k in $keys; do
  grep -q "^\*$k\* (" "$src/man/diskwarden.toml.5.scd" || fail "diskwarden.toml(5) lacks $k"
  grep -Eq "^(# )?$k = " "$src/examples/diskwarden.toml" || fail "the example lacks $k"
done

# The example parses: the run gets past the loader and stops at the CA file or at the
# malformed environment value, both before anything is sent.
first=$(VAULT_DMCRYPT_CONF=$src/examples/diskwarden.toml BAO_SKIP_VERIFY=invalid \
  "$tool" get-key-info --name docs 2>/dev/null | head -n 1)
case $first in
  "could not read vault ca cert file: "* | "error encountered setting up default configuration: "*) ;;
  *) fail "the example configuration does not load: $first" ;;
esac

echo "man pages and example: $(wc -w <<<"$commands") commands and $(wc -w <<<"$keys") keys looked for"
checks_done docs
