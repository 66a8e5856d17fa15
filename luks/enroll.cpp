#include <unistd.h>

#include "internal/utils/file.h"
#include "luks/commands.h"
#include "luks/token.h"

namespace diskwarden::luks {
namespace {

// cryptsetup's own limit for a key file.
constexpr std::size_t kMaxKeyFileSize = 8 * 1024 * 1024;

// The server's key, created when it does not exist yet.
Result<ServerKey> FetchOrCreate(const Context& ctx, std::string_view name) {
  auto key = ctx.server.Existing(name);
  if (!key) return key.error();
  if (*key) return std::move(**key);
  ctx.Say("key " + std::string(name) + " does not exist on the server: creating it");
  if (Status created = ctx.server.Create(name); !created) return created.error();
  key = ctx.server.Existing(name);
  if (!key) return key.error();
  if (!*key) return Error("key " + std::string(name) + " does not exist");
  return std::move(**key);
}

Result<std::string> ExistingPassphrase(const Context& ctx,
                                       const std::optional<std::string>& key_file) {
  if (!key_file) return ctx.ask_passphrase();
  const std::string path = *key_file == "-" ? "/dev/stdin" : *key_file;
  auto bytes = ReadWholeFile(path, kMaxKeyFileSize);
  if (!bytes) return Error("cannot read key file " + *key_file);
  return bytes;
}

// Prints the slot and the crypttab line.
int Enrolled(const Context& ctx, const Volume& volume, std::string_view name, int slot) {
  ctx.out << "key slot " << slot << "\n"
          << name << " UUID=" << volume.uuid() << " none _netdev\n"
          << std::flush;
  ctx.Say("crypttab line for " + std::string(name) +
          " printed; enable with: systemctl enable diskwarden-key@" + std::string(name) +
          ".service");
  return kDone;
}

}  // namespace

int Enroll(const Context& ctx, std::string_view device, std::string_view name,
           const std::optional<std::string>& key_file) {
  auto volume = OpenTarget(ctx, device, name);
  if (!volume) return ctx.Fail(volume.error().message());
  const std::string& dev = volume->path();
  if (key_file) {
    if (*key_file != "-" && ::access(key_file->c_str(), R_OK) != 0) {
      return ctx.Fail("cannot read key file " + *key_file);
    }
  } else if (!ctx.terminal) {
    return ctx.Fail(
        "no terminal to ask for an existing passphrase: give --key-file FILE (- for standard "
        "input)");
  }

  const std::string key_name(name);
  ctx.Say("fetching key " + key_name + " from the server");
  auto key = FetchOrCreate(ctx, name);
  if (!key) {
    return ctx.Fail("could not fetch key " + key_name + ": " + FirstLine(key.error()) +
                    "; nothing changed");
  }
  auto slot = volume->SlotOf(key->text);
  if (!slot) return ctx.Fail("cryptsetup could not test " + dev + ": " + slot.error().message());
  KeyToken token{key_name, key->version, -1};
  if (*slot) {
    token.slot = **slot;
    auto recorded = RecordKeyToken(*volume, token);
    if (!recorded) {
      return ctx.Fail("cannot record the key in a token of " + dev + ": " +
                      recorded.error().message());
    }
    ctx.Say("key " + key_name + " already opens key slot " + std::to_string(**slot) + " of " + dev +
            (*recorded ? ": recorded it in the volume's token" : ": nothing changed"));
    return Enrolled(ctx, *volume, name, **slot);
  }
  if (volume->FreeSlots() == 0) {
    return ctx.Fail("every key slot of " + dev + " is in use: free one first; nothing changed");
  }

  ctx.Say("adding key " + key_name + " to a new key slot of " + dev +
          " (authorised by an existing passphrase)");
  auto passphrase = ExistingPassphrase(ctx, key_file);
  if (!passphrase) return ctx.Fail(passphrase.error().message() + "; nothing changed");
  auto added = volume->AddKey(*passphrase, key->text);
  if (!added) {
    return ctx.Fail("cryptsetup could not add the key: " + added.error().message() +
                    "; nothing changed");
  }
  slot = volume->SlotOf(key->text);
  if (!slot || !*slot) {
    return ctx.Fail("the new key slot does not open " + dev +
                    ": check it with cryptsetup luksDump");
  }
  ctx.Say("key " + key_name + " opens key slot " + std::to_string(**slot) + " of " + dev);
  token.slot = **slot;
  if (auto recorded = RecordKeyToken(*volume, token); !recorded) {
    // The slot works: the token is only a record.
    ctx.Say("cannot record the key in a token of " + dev + ": " + recorded.error().message());
  }
  return Enrolled(ctx, *volume, name, **slot);
}

}  // namespace diskwarden::luks
