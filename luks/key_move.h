// The move of a volume from an old key to the server's newer version of it, shared by rekey
// (after its rotation) and update. Nothing it does leaves a volume that neither key opens: the
// new key goes into a slot of its own (authorised by the old key) and must open the volume
// before the old key's slot, and then every other slot of the key's versions, is removed. The
// old key is kept in the recovery file until then, and a move stopped at any point is finished
// by running the command again.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "luks/context.h"
#include "luks/key_server.h"
#include "luks/recovery.h"
#include "luks/stale_slots.h"
#include "luks/volume.h"

namespace diskwarden::luks {

// The latest version of a key from one Versions call. Errors: the call's first line, "key
// NAME does not exist", "the server exported no text of version V of key NAME".
Result<ServerKey> LatestKey(const Result<std::optional<ServerVersions>>& got,
                            std::string_view name);

// The checks and the lock rekey and update start with: the target opened, the recovery directory
// ready, the volume's lock taken and its header read again under it (a header read before
// would be written back stale); then `run` on that volume. Returns run's status, or the
// refusal's (kRefused) with its message said.
int WithLockedVolume(const Context& ctx, std::string_view device, std::string_view name,
                     const std::function<int(Volume&, const RecoveryDir&)>& run);

class KeyMove {
 public:
  // `command` is the one that finishes a stopped move ("rekey", "update").
  KeyMove(const Context& ctx, Volume& volume, const RecoveryDir& dir, std::string_view name,
          std::string_view command);

  // Moves the volume from `old` (kept in the recovery file by the caller) to `next`; the
  // stale slots are those a text of `versions` (which holds next's) opens. Removes the
  // recovery file when done. Safe to run again from any point. Returns the exit status.
  int Finish(const std::string& old, const ServerKey& next, const VersionTexts& versions);

  // Says `reason`, that the volume still opens with the old key, and how to finish: status 3.
  int Stop(std::string_view reason) const;

  std::string CannotTest(const Error& error) const;
  const std::string& old_file() const { return old_file_; }

 private:
  const Context& ctx_;
  Volume& volume_;
  const RecoveryDir& dir_;
  const std::string name_;
  const std::string command_;
  const std::string dev_;
  const std::string old_file_;
};

}  // namespace diskwarden::luks
