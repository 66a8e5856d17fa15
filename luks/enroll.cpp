// enroll: the existing passphrase is checked before the server is asked anything, and a key is
// created only when it goes into a key slot, so a refusal leaves nothing behind on the server.
#include <unistd.h>

#include "internal/utils/file.h"
#include "luks/commands.h"
#include "luks/stale_slots.h"
#include "luks/token.h"

namespace diskwarden::luks {
namespace {

// cryptsetup's own limit for a key file.
constexpr std::size_t kMaxKeyFileSize = 8 * 1024 * 1024;

constexpr char kKeyscript[] = "/usr/lib/diskwarden/keyscript";

Result<std::string> ExistingPassphrase(const Context& ctx,
                                       const std::optional<std::string>& key_file) {
  if (!key_file) return ctx.ask_passphrase();
  const std::string path = *key_file == "-" ? "/dev/stdin" : *key_file;
  auto bytes = ReadWholeFile(path, kMaxKeyFileSize);
  if (!bytes) return Error("cannot read key file " + *key_file);
  return bytes;
}

// Prints the slot and the crypttab line of the form that fits, and how to put it to use.
int Enrolled(const Context& ctx, const Volume& volume, std::string_view name, int slot,
             CrypttabForm form) {
  const bool root = form == CrypttabForm::kRoot || (form == CrypttabForm::kAuto && ctx.holds_root &&
                                                    ctx.holds_root(volume.path()));
  const std::string key_name(name);
  const std::string unit = "diskwarden-key@" + SystemdEscape(name) + ".service";
  ctx.out << "key slot " << slot << "\n"
          << name << " UUID=" << volume.uuid() << " none "
          << (root ? std::string("luks,initramfs,noauto,keyscript=") + kKeyscript : "_netdev")
          << "\n"
          << std::flush;
  if (root) {
    ctx.Say("crypttab line for the root volume " + key_name +
            " printed; then run update-initramfs -u (initramfs-tools), or with dracut: "
            "systemctl enable " +
            unit);
  } else {
    ctx.Say("crypttab line for " + key_name + " printed; enable with: systemctl enable " + unit);
  }
  return kDone;
}

class Enrolment {
 public:
  Enrolment(const Context& ctx, Volume& volume, std::string_view name, const EnrollOptions& options)
      : ctx_(ctx), volume_(volume), name_(name), dev_(volume.path()), options_(options) {}

  int Run() {
    auto passphrase = ExistingPassphrase(ctx_, options_.key_file);
    if (!passphrase) return ctx_.Fail(passphrase.error().message() + "; nothing changed");
    auto authorised = volume_.SlotOf(*passphrase);
    if (!authorised) return CannotTest(authorised.error());
    if (!*authorised) {
      return ctx_.Fail("no key slot of " + dev_ +
                       " opens with the passphrase given; nothing changed");
    }

    ctx_.Say("fetching key " + name_ + " from the server");
    auto existing = Fetch();
    if (!existing) {
      return ctx_.Fail("could not fetch key " + name_ + ": " + FirstLine(existing.error()) +
                       "; nothing changed");
    }
    if (*existing) {
      auto slot = volume_.SlotOf((*existing)->text);
      if (!slot) return CannotTest(slot.error());
      if (*slot) return AlreadyEnrolled(**existing, **slot);
      // An older version in a slot: the volume's own key, behind the server's rotations.
      auto older = SlotVersions(volume_, versions_);
      if (!older) return CannotTest(older.error());
      if (auto newest = NewestSlot(*older)) {
        ctx_.Say("version " + std::to_string(newest->second) + " of key " + name_ +
                 " opens key slot " + std::to_string(newest->first) + " of " + dev_ +
                 ": adding the latest, version " + std::to_string((*existing)->version));
      } else if (!options_.adopt) {
        return ctx_.Fail("key " + name_ + " already exists on the server and does not open " +
                         dev_ +
                         ": it is probably another machine's; choose another key name, or give "
                         "--adopt to use it for this volume too; nothing changed");
      } else {
        ctx_.Say("key " + name_ + " already exists on the server and does not open " + dev_ +
                 ": adopting it (--adopt)");
      }
    }
    if (volume_.FreeSlots() == 0) {
      return ctx_.Fail("every key slot of " + dev_ + " is in use: free one first; nothing changed");
    }
    if (!*existing) {
      if (Status made = ctx_.server.Create(name_); !made) {
        return ctx_.Fail("could not create key " + name_ + ": " + FirstLine(made.error()) +
                         "; nothing changed");
      }
      created_ = true;
      ctx_.Say("created key " + name_ + " on the server");
      existing = Fetch();
      if (!existing || !*existing) {
        const std::string why =
            existing ? "key " + name_ + " does not exist" : FirstLine(existing.error());
        return ctx_.Fail("could not fetch key " + name_ + ": " + why + Unchanged());
      }
    }
    return Add(**existing, *passphrase);
  }

 private:
  // The server's latest version, and every version it exports in versions_ (for the slots the
  // older ones hold); nullopt when the key does not exist.
  Result<std::optional<ServerKey>> Fetch() {
    auto found = ctx_.server.Versions(name_, std::nullopt);
    if (!found) return found.error();
    if (!*found) return std::optional<ServerKey>();
    versions_ = std::move((*found)->texts);
    auto latest = versions_.find((*found)->latest);
    if (latest == versions_.end()) {
      return Error("the server did not export the latest version of key " + name_);
    }
    return std::optional<ServerKey>(ServerKey{latest->first, latest->second});
  }

  int Add(const ServerKey& key, const std::string& passphrase) {
    ctx_.Say("adding key " + name_ + " to a new key slot of " + dev_ +
             " (authorised by an existing passphrase)");
    auto added = volume_.AddKey(passphrase, key.text);
    if (!added) {
      return ctx_.Fail("cryptsetup could not add the key: " + added.error().message() +
                       Unchanged());
    }
    auto slot = volume_.SlotOf(key.text);
    if (!slot || !*slot) {
      return ctx_.Fail("the new key slot does not open " + dev_ +
                       ": check it with cryptsetup luksDump");
    }
    ctx_.Say("key " + name_ + " opens key slot " + std::to_string(**slot) + " of " + dev_);
    if (auto recorded = RecordKeyToken(volume_, {name_, key.version, **slot}); !recorded) {
      // The slot works: the token is only a record.
      ctx_.Say("cannot record the key in a token of " + dev_ + ": " + recorded.error().message());
    }
    return Finish(**slot);
  }

  int AlreadyEnrolled(const ServerKey& key, int slot) {
    auto recorded = RecordKeyToken(volume_, {name_, key.version, slot});
    if (!recorded) {
      return ctx_.Fail("cannot record the key in a token of " + dev_ + ": " +
                       recorded.error().message());
    }
    ctx_.Say("key " + name_ + " already opens key slot " + std::to_string(slot) + " of " + dev_ +
             (*recorded ? ": recorded it in the volume's token" : ": nothing changed"));
    return Finish(slot);
  }

  // One slot per key: the slots older versions hold go once the latest's is in place.
  int Finish(int slot) {
    if (Status removed = RemoveStaleSlots(ctx_, volume_, name_, versions_, slot); !removed) {
      return ctx_.Fail(removed.error().message() + "; key slot " + std::to_string(slot) +
                       " holds the latest version");
    }
    return Enrolled(ctx_, volume_, name_, slot, options_.form);
  }

  int CannotTest(const Error& error) const {
    return ctx_.Fail("cryptsetup could not test " + dev_ + ": " + error.message() + Unchanged());
  }

  // The volume is as it was; the server too, unless the key was created.
  std::string Unchanged() const {
    if (!created_) return "; nothing changed";
    return "; nothing changed on " + dev_ + " (key " + name_ + " was created on the server)";
  }

  const Context& ctx_;
  Volume& volume_;
  const std::string name_;
  const std::string dev_;
  const EnrollOptions& options_;
  VersionTexts versions_;  // secrets
  bool created_ = false;
};

}  // namespace

int Enroll(const Context& ctx, std::string_view device, std::string_view name,
           const EnrollOptions& options) {
  auto volume = OpenTarget(ctx, device, name);
  if (!volume) return ctx.Fail(volume.error().message());
  const std::optional<std::string>& key_file = options.key_file;
  if (key_file) {
    if (*key_file != "-" && ::access(key_file->c_str(), R_OK) != 0) {
      return ctx.Fail("cannot read key file " + *key_file);
    }
  } else if (!ctx.terminal) {
    return ctx.Fail(
        "no terminal to ask for an existing passphrase: give --key-file FILE (- for standard "
        "input)");
  }
  // Only the lock lives there: no key, so any file system will do.
  auto dir = RecoveryDir::Prepare(ctx.run_dir, RecoveryDir::Storage::kLocksOnly);
  if (!dir) return ctx.Fail(dir.error().message());
  // Held across the prompt: the header read next is the one written.
  auto locked = LockAndReload(*volume, *dir);
  if (!locked) return ctx.Fail(locked.error().message());
  return Enrolment(ctx, locked->volume, name, options).Run();
}

}  // namespace diskwarden::luks
