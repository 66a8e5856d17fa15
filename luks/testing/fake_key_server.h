// A scripted server for the commands' tests: keys as lists of versions, failures on demand,
// and a record of the calls.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "luks/key_server.h"

namespace diskwarden::luks::test {

class FakeKeyServer final : public KeyServer {
 public:
  Result<std::optional<ServerKey>> Existing(std::string_view name) override;
  Result<std::optional<ServerVersions>> Versions(std::string_view name,
                                                 std::optional<std::uint64_t> version) override;
  Status Create(std::string_view name) override;
  Result<std::string> Rotate(std::string_view name) override;

  // The text of version `v` (1-based) of a key; made up the same way every time.
  static std::string KeyText(std::string_view name, std::size_t v);
  void Add(const std::string& name, std::size_t versions = 1);
  std::size_t Versions(const std::string& name) const;
  // Versions below it are not exported (1: all are).
  std::map<std::string, std::uint64_t, std::less<>> min_decryption;
  std::string Latest(const std::string& name) const;

  // Failures: the next Existing calls fail while `existing_failures` > 0; a rotation is
  // refused (nothing changes) or rotates and then fails to export.
  int existing_failures = 0;
  bool refuse_rotation = false;
  bool rotate_without_export = false;
  // A rotation that hands back the old key (a broken server).
  bool rotate_returns_old = false;
  // Existing calls that fail once a rotation was asked for.
  int existing_failures_after_rotation = 0;

  std::vector<std::string> calls;  // "existing NAME", "versions NAME [V]", "create NAME", ...

 private:
  std::map<std::string, std::size_t, std::less<>> keys_;
};

}  // namespace diskwarden::luks::test
