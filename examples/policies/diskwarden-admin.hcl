# What the operator's AppRole token may do: everything the boot helpers may, plus make,
# rotate and configure keys. Deleting a key is left out on purpose: it destroys the only copy
# of a volume's key, so that right belongs to a separate policy given only when needed.

# Read a key, and make one (create when it does not exist, update when it does).
path "transit/keys/*" {
  capabilities = ["create", "read", "update"]
}

# A new key version for rekeying; this path is more specific than the one above, so it must
# name its own capability.
path "transit/keys/+/rotate" {
  capabilities = ["update"]
}

# The key's settings (deletion_allowed, min_decryption_version, auto_rotate_period).
path "transit/keys/+/config" {
  capabilities = ["update"]
}

# The export of the latest or a given version (NAME/latest, NAME/2) ...
path "transit/export/encryption-key/+/+" {
  capabilities = ["read"]
}

# ... and of all versions (NAME alone).
path "transit/export/encryption-key/+" {
  capabilities = ["read"]
}
