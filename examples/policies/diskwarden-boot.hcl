# What a machine's boot helpers may do with their AppRole token: look a key up and export it.
# Nothing here can make, rotate, reconfigure or delete a key, so a stolen boot secret cannot
# change what the volumes are locked with.

# The key read: the boot helpers check that the key exists and is exportable.
path "transit/keys/*" {
  capabilities = ["read"]
}

# The export of the latest or a given version (NAME/latest, NAME/2) ...
path "transit/export/encryption-key/+/+" {
  capabilities = ["read"]
}

# ... and of all versions (NAME alone), for a volume still locked with an older one.
path "transit/export/encryption-key/+" {
  capabilities = ["read"]
}
