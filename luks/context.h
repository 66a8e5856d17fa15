// What the commands of diskwarden-luks work with: the server, the streams, the recovery
// directory and the terminal. main makes the real one; tests make their own.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/utils/result.h"
#include "luks/key_server.h"

namespace diskwarden::luks {

inline constexpr char kProgram[] = "diskwarden-luks";

// The exit statuses.
inline constexpr int kDone = 0;
inline constexpr int kRefused = 1;     // refused or failed with nothing changed; check: no open
inline constexpr int kUnknown = 2;     // check: the key could not be fetched
inline constexpr int kUnfinished = 3;  // rekey or update failed part-way
inline constexpr int kBehind = 4;      // check, status: an older version opens the volume

struct Context {
  KeyServer& server;
  std::ostream& out;
  std::ostream& err;
  // The recovery directory (DISKWARDEN_LUKS_RUN_DIR, default /run/diskwarden-luks).
  std::string run_dir;
  // The directory relative device paths are taken from.
  std::string cwd;
  // Whether standard input is a terminal, and the prompt that reads an existing passphrase
  // from it (echo off).
  bool terminal = false;
  std::function<Result<std::string>()> ask_passphrase;
  // Whether the root file system lies on the volume at this path (unset: never).
  std::function<bool(const std::string&)> holds_root;
  // The crypttab that status and update --all walk (DISKWARDEN_CRYPTTAB, default /etc/crypttab).
  std::string crypttab;

  // One step or failure, on standard error: "diskwarden-luks: <text>".
  void Say(std::string_view text) const { err << kProgram << ": " << text << "\n" << std::flush; }
  // Says `text` and returns `status`, for `return ctx.Fail(...)`.
  int Fail(std::string_view text, int status = kRefused) const {
    Say(text);
    return status;
  }
};

}  // namespace diskwarden::luks
