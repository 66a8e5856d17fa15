// The recovery directory of rekey: the old key of a re-key in progress is kept there, in
// UUID.KEYNAME.old (0400), so that an interrupted run can be resumed. The directory must be
// ours, 0700 and on tmpfs, so the key never reaches a disk. It also holds each volume's lock.
// Every file is reached through the opened directory (openat), never by a path again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/utils/result.h"
#include "internal/utils/unique_fd.h"

namespace diskwarden::luks {

class RecoveryDir {
 public:
  // Whether the directory must be on tmpfs: enroll keeps no key there, only its lock.
  enum class Storage { kTmpfs, kLocksOnly };

  // Makes `path` (with its parents, 0700) when missing and checks it. Errors: "cannot make
  // P", "P is not a directory", "P must be mode 0700 and owned by USER", "P is not on tmpfs:
  // the old key must not reach a disk (set DISKWARDEN_LUKS_RUN_DIR)" (kTmpfs only).
  static Result<RecoveryDir> Prepare(const std::string& path, Storage storage = Storage::kTmpfs);

  // The directory as it is, for reading only: nullopt when it does not exist. Errors: "P is
  // not a directory".
  static Result<std::optional<RecoveryDir>> Existing(const std::string& path);

  // The volume's lock (flock on UUID.lock), held while the result lives; nullopt when another
  // process holds it. Errors: "cannot lock P/UUID.lock: <reason>".
  Result<std::optional<UniqueFd>> TryLock(std::string_view uuid) const;

  // P/UUID.NAME.old
  std::string OldKeyPath(std::string_view uuid, std::string_view name) const;
  // The kept old key; nullopt when there is no file. Errors: "read P/F: <reason>".
  Result<std::optional<std::string>> ReadOldKey(std::string_view uuid, std::string_view name) const;
  // Writes a temporary file of mode 0400 (O_EXCL, O_NOFOLLOW) and renames it into place.
  // Errors: "cannot keep the old key in P".
  Status KeepOldKey(std::string_view uuid, std::string_view name, std::string_view key) const;
  void RemoveOldKey(std::string_view uuid, std::string_view name) const;

 private:
  RecoveryDir(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  UniqueFd fd_;
};

}  // namespace diskwarden::luks
