// status and update --all: the crypttab's volumes that carry our token, one line each.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "luks/commands.h"
#include "luks/status_output.h"
#include "luks/volume_status.h"

namespace diskwarden::luks {
namespace {

// The device a path names after links, so that a crypttab source and a device given on the
// command line compare equal; the path itself when it cannot be resolved.
std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::string Absolute(const Context& ctx, const std::string& device) {
  return !device.empty() && device[0] == '/' ? device : ctx.cwd + "/" + device;
}

}  // namespace

int ShowStatus(const Context& ctx, const StatusOptions& options) {
  auto crypttab = ReadCrypttabVolumes(ctx);
  if (!crypttab) return ctx.Fail(crypttab.error().message(), kUnknown);
  auto recovery = RecoveryDir::Existing(ctx.run_dir);
  const RecoveryDir* dir = recovery && *recovery ? &**recovery : nullptr;

  Untokened skip;
  skip.skip = true;
  std::vector<VolumeStatus> volumes;
  std::vector<std::string> reported;  // canonical devices of the crypttab's volumes
  for (const CrypttabVolume& entry : *crypttab) {
    std::optional<VolumeStatus> status;
    if (!entry.device) {
      status = UnknownVolume(entry.volume, entry.source, "cannot resolve source " + entry.source);
    } else if (!recovery) {
      status = UnknownVolume(entry.volume, *entry.device, recovery.error().message());
    } else {
      status = InspectVolume(ctx, dir, entry.volume, *entry.device, skip);
    }
    if (!status) continue;
    if (entry.device) reported.push_back(Canonical(*entry.device));
    volumes.push_back(std::move(*status));
  }
  for (const std::string& given : options.devices) {
    const std::string device = Absolute(ctx, given);
    const std::string canonical = Canonical(device);
    if (std::find(reported.begin(), reported.end(), canonical) != reported.end()) continue;
    reported.push_back(canonical);
    // A device the crypttab names but that has no token: the volume's name is its key.
    std::string volume = given;
    Untokened untokened;
    for (const CrypttabVolume& entry : *crypttab) {
      if (entry.device && Canonical(*entry.device) == canonical) {
        volume = entry.volume;
        untokened.key = entry.volume;
      }
    }
    std::optional<VolumeStatus> status;
    if (!recovery) {
      status = UnknownVolume(volume, device, recovery.error().message());
    } else {
      status = InspectVolume(ctx, dir, volume, device, untokened);
    }
    volumes.push_back(std::move(*status));
  }

  int worst = kDone;
  for (const VolumeStatus& v : volumes) {
    ctx.out << (options.json ? StatusJson(v) : StatusLine(v)) << "\n";
    worst = WorseStatus(worst, StateStatus(v.state));
  }
  ctx.out << std::flush;
  if (options.textfile) {
    if (Status written = WriteTextfile(*options.textfile, TextfileMetrics(volumes)); !written) {
      ctx.Say(written.error().message());
      worst = WorseStatus(worst, kRefused);
    }
  }
  return worst;
}

int UpdateAll(const Context& ctx) {
  auto crypttab = ReadCrypttabVolumes(ctx);
  if (!crypttab) return ctx.Fail(crypttab.error().message(), kUnknown);
  // Never a prompt: no volume waits for a person.
  Context unattended = ctx;
  unattended.terminal = false;
  unattended.ask_passphrase = [] { return Result<std::string>(Error("no terminal")); };
  int worst = kDone;
  for (const CrypttabVolume& entry : *crypttab) {
    const std::string label = entry.volume + " (" + entry.device.value_or(entry.source) + ")";
    if (!entry.device) {
      ctx.Say(label + ": cannot resolve source " + entry.source + ": skipped");
      worst = WorseStatus(worst, kUnknown);
      continue;
    }
    auto key = TokenKey(*entry.device, entry.volume);
    if (!key) {
      ctx.Say(label + ": " + key.error().message() + ": skipped");
      worst = WorseStatus(worst, kUnknown);
      continue;
    }
    if (!*key) continue;
    const int status = Update(unattended, *entry.device, **key);
    ctx.Say(label + ": update to the latest version of key " + **key + ": exit status " +
            std::to_string(status));
    worst = WorseStatus(worst, status);
  }
  return worst;
}

}  // namespace diskwarden::luks
