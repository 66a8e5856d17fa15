// The commands of diskwarden-luks and the command line over them. Each writes its steps
// on the context's standard error, its result lines on standard output, and returns the exit
// status (see context.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/result.h"
#include "internal/utils/unique_fd.h"
#include "luks/context.h"
#include "luks/recovery.h"
#include "luks/volume.h"

namespace diskwarden::luks {

// The crypttab line enroll prints: the root volume's (our initramfs keyscript) or a data
// volume's; kAuto: the root form when the root file system lies on the volume.
enum class CrypttabForm { kAuto, kRoot, kData };

struct EnrollOptions {
  std::optional<std::string> key_file;
  // Take a server key that exists but does not open the volume (it may be another machine's).
  bool adopt = false;
  CrypttabForm form = CrypttabForm::kAuto;
};

// enroll DEVICE KEYNAME [--key-file FILE] [--adopt] [--root|--data]: the server's key in a new
// key slot, authorised by an existing passphrase read from FILE ("-": standard input) or asked
// on the terminal, and checked before the server is asked anything.
int Enroll(const Context& ctx, std::string_view device, std::string_view name,
           const EnrollOptions& options);
// rekey DEVICE KEYNAME: rotate the key and move the volume to the new version.
int Rekey(const Context& ctx, std::string_view device, std::string_view name);
// update DEVICE KEYNAME: move the volume to the server's latest version without rotating.
int Update(const Context& ctx, std::string_view device, std::string_view name);
// check DEVICE KEYNAME: which version opens the volume, and whether it is the latest.
int Check(const Context& ctx, std::string_view device, std::string_view name);

// update --all: Update for every crypttab volume carrying our token; the worst exit status.
int UpdateAll(const Context& ctx);

// status [--json] [--textfile FILE] [DEVICE...]: one line per crypttab volume carrying our
// token and per device given; the worst state's exit status (1 unopenable, 2 unknown, 4
// behind, 0 current; 1 also when the textfile cannot be written).
struct StatusOptions {
  bool json = false;
  std::optional<std::string> textfile;
  std::vector<std::string> devices;
};
int ShowStatus(const Context& ctx, const StatusOptions& options);

// The whole command line (the words after the program's name).
int RunLuks(const Context& ctx, const std::vector<std::string>& args);

std::string UsageText();

// The checks every command makes first: a key name the server accepts, a device that exists
// (relative paths taken from ctx.cwd) and is LUKS. Errors: the refusal's text.
Result<Volume> OpenTarget(const Context& ctx, std::string_view device, std::string_view name);

// The volume's lock in `dir`, and the volume loaded again once it is held, so that no header
// read before the lock is written back. Errors: TryLock's, "another diskwarden-luks is working
// on DEV", Volume::Open's, "the LUKS header of DEV changed meanwhile" (another UUID).
struct LockedVolume {
  Volume volume;
  UniqueFd lock;
};
Result<LockedVolume> LockAndReload(const Volume& volume, const RecoveryDir& dir);

// The first line of an error text (the key operations' texts may go on).
std::string FirstLine(const Error& error);
// A word a shell reads back as `text`.
std::string ShellWord(std::string_view text);
// `text` as systemd reads it in a unit name's instance: "/" becomes "-"; "-", a leading "."
// and every byte but letters, digits, ":", "_" and "." become "\\xNN".
std::string SystemdEscape(std::string_view text);

}  // namespace diskwarden::luks
