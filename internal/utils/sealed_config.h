// The configuration sealed to the machine with systemd-creds (the credential diskwarden.toml
// that diskwarden-key@.service loads), read by the helpers into memory: the plain text never
// reaches a file on disk.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/utils/result.h"

namespace diskwarden {

// Where the service manager looks for an encrypted credential, in its order.
inline const std::vector<std::string> kCredentialStores = {
    "/etc/credstore.encrypted", "/run/credstore.encrypted", "/usr/lib/credstore.encrypted"};

// The credential's name: the file in a store, and the name it is sealed under.
inline constexpr char kCredentialName[] = "diskwarden.toml";

// The first STORE/diskwarden.toml that `exists`, or nullopt.
std::optional<std::string> FindSealedConfig(const std::vector<std::string>& stores,
                                            const std::function<bool(const std::string&)>& exists);

// Whether `path` is a regular file, after links: the existence check for a configuration,
// sealed or not.
bool IsRegularFile(const std::string& path);

// Runs `decrypt` (systemd-creds and any arguments before its own) as
// "decrypt... decrypt --name=diskwarden.toml PATH -" and returns a memory file (memfd) holding
// what it printed, to be read through /proc/self/fd/N. Errors: "cannot decrypt PATH: ...".
Result<int> DecryptToMemory(const std::vector<std::string>& decrypt, const std::string& path);

// What opens a sealed configuration (the `decrypt` of DecryptToMemory) in the programs.
inline const std::vector<std::string> kSystemdCreds = {"systemd-creds"};

// The sealed configuration at `path` decrypted by DecryptToMemory into a memory file that stays
// open for the rest of the process, as the path to read it by: "/proc/self/fd/N". Errors: those
// of DecryptToMemory, unchanged.
Result<std::string> DecryptSealedConfig(const std::string& path,
                                        const std::vector<std::string>& decrypt = kSystemdCreds);

}  // namespace diskwarden
