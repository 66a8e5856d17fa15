// rekey: nothing it does leaves a volume that neither the server's key nor the volume's other
// passphrases open. The old key stays in its slot (and in the recovery file) until the new
// key's slot is in place and opens the volume.
#include "luks/commands.h"
#include "luks/recovery.h"
#include "luks/token.h"

namespace diskwarden::luks {
namespace {

class Rekeying {
 public:
  Rekeying(const Context& ctx, Volume& volume, const RecoveryDir& dir, std::string_view name)
      : ctx_(ctx),
        volume_(volume),
        dir_(dir),
        name_(name),
        dev_(volume.path()),
        old_file_(dir.OldKeyPath(volume.uuid(), name)) {}

  int Run() {
    auto kept = dir_.ReadOldKey(volume_.uuid(), name_);
    if (!kept) return StopAfterRotation(kept.error().message());
    if (*kept) {
      ctx_.Say("an earlier rekey of " + dev_ + " left the old key of " + name_ + " in " +
               old_file_ + ": resuming");
      if ((*kept)->empty()) return StopAfterRotation(old_file_ + " is empty");
      auto current = ctx_.server.Existing(name_);
      if (!current || !*current) {
        return StopAfterRotation("could not fetch key " + name_ + ": " + FetchFailure(current));
      }
      if ((*current)->text != **kept) return Finish(**kept, **current);
      ctx_.Say("key " + name_ + " was not rotated yet: starting over");
      dir_.RemoveOldKey(volume_.uuid(), name_);
    }
    return Start();
  }

 private:
  int Start() {
    ctx_.Say("reading key " + name_ + " on the server");
    auto read = ctx_.server.Existing(name_);
    if (!read || !*read) {
      return ctx_.Fail("could not read key " + name_ + ": " + FetchFailure(read) +
                       "; nothing changed");
    }
    const ServerKey old = std::move(**read);
    const std::string version = " (version " + std::to_string(old.version) + ")";
    auto slot = volume_.SlotOf(old.text);
    if (!slot) {
      return ctx_.Fail("cryptsetup could not test " + dev_ + ": " + slot.error().message() +
                       "; nothing changed");
    }
    if (!*slot) {
      return ctx_.Fail("key " + name_ + version + " does not open " + dev_ +
                       ": enroll it first; nothing changed");
    }
    ctx_.Say("key " + name_ + version + " opens key slot " + std::to_string(**slot));
    if (volume_.FreeSlots() == 0) {
      return ctx_.Fail("every key slot of " + dev_ + " is in use: free one first; nothing changed");
    }
    if (Status kept = dir_.KeepOldKey(volume_.uuid(), name_, old.text); !kept) {
      return ctx_.Fail(kept.error().message() + "; nothing changed");
    }
    ctx_.Say("kept the old key in " + old_file_ + " until the new one is in place");

    ctx_.Say("rotating key " + name_ + " on the server");
    auto rotated = ctx_.server.Rotate(name_);
    ServerKey next;
    if (rotated) {
      // The rotation adds one version to the one just read.
      next = {old.version + 1, std::move(*rotated)};
    } else {
      // A rotation whose export failed still counts: the latest version tells.
      const std::string why = FirstLine(rotated.error());
      auto now = ctx_.server.Existing(name_);
      if (!now || !*now) {
        return StopAfterRotation("the rotation failed (" + why +
                                 ") and the server cannot say whether key " + name_ +
                                 " was rotated");
      }
      if ((*now)->version == old.version) {
        dir_.RemoveOldKey(volume_.uuid(), name_);
        return ctx_.Fail("the server did not rotate key " + name_ + ": " + why +
                         "; nothing changed");
      }
      ctx_.Say("key " + name_ + " was rotated to version " + std::to_string((*now)->version) +
               " but not exported (" + why + "): fetching it");
      next = std::move(**now);
    }
    if (next.text == old.text) {
      return StopAfterRotation("the server returned the old key after the rotation");
    }
    return Finish(old.text, next);
  }

  // The new key into a slot of its own (authorised by the old key), then the old key's slot
  // removed. Safe to run again from any point.
  int Finish(const std::string& old, const ServerKey& next) {
    auto new_slot = volume_.SlotOf(next.text);
    if (!new_slot) return StopAfterRotation(CannotTest(new_slot.error()));
    if (!*new_slot) {
      auto old_slot = volume_.SlotOf(old);
      if (!old_slot || !*old_slot) {
        ctx_.Say("neither the server's key " + name_ + " nor the old key kept in " + old_file_ +
                 " opens " + dev_);
        return ctx_.Fail("open it with a recovery passphrase, then: " + std::string(kProgram) +
                             " enroll " + ShellWord(dev_) + " " + name_,
                         kUnfinished);
      }
      ctx_.Say("adding the new key to a new key slot of " + dev_ + " (authorised by the old key)");
      auto added = volume_.AddKey(old, next.text);
      if (!added) {
        return StopAfterRotation("cryptsetup could not add the new key: " +
                                 added.error().message());
      }
      new_slot = volume_.SlotOf(next.text);
      if (!new_slot || !*new_slot) {
        return StopAfterRotation("the new key slot does not open " + dev_);
      }
    }
    const int slot = **new_slot;
    ctx_.Say("the new key opens key slot " + std::to_string(slot));
    if (auto recorded = RecordKeyToken(volume_, {name_, next.version, slot}); !recorded) {
      ctx_.Say("cannot record the new key in a token of " + dev_ + ": " +
               recorded.error().message());
    }

    auto old_slot = volume_.SlotOf(old);
    if (!old_slot) return StopAfterRotation(CannotTest(old_slot.error()));
    if (*old_slot) {
      const std::string removed = std::to_string(**old_slot);
      ctx_.Say("removing key slot " + removed + " of the old key");
      if (Status destroyed = volume_.DestroySlot(**old_slot); !destroyed) {
        return StopAfterRotation("cryptsetup could not remove key slot " + removed + ": " +
                                 destroyed.error().message());
      }
    } else {
      ctx_.Say("the old key opens no key slot any more");
    }
    dir_.RemoveOldKey(volume_.uuid(), name_);
    ctx_.Say("done: key " + name_ + " opens key slot " + std::to_string(slot) + " of " + dev_ +
             ", the old key none");
    return kDone;
  }

  // The volume still opens with the old key: say how to finish.
  int StopAfterRotation(std::string_view reason) const {
    ctx_.Say(reason);
    ctx_.Say(dev_ + " still opens with the old key of " + name_ + " (kept in " + old_file_ +
             ") and with its other passphrases");
    return ctx_.Fail(
        "to finish, run: " + std::string(kProgram) + " rekey " + ShellWord(dev_) + " " + name_,
        kUnfinished);
  }

  std::string CannotTest(const Error& error) const {
    return "cryptsetup could not test " + dev_ + ": " + error.message();
  }

  std::string FetchFailure(const Result<std::optional<ServerKey>>& key) const {
    if (!key) return FirstLine(key.error());
    return "key " + name_ + " does not exist";
  }

  const Context& ctx_;
  Volume& volume_;
  const RecoveryDir& dir_;
  const std::string name_;
  const std::string dev_;
  const std::string old_file_;
};

}  // namespace

int Rekey(const Context& ctx, std::string_view device, std::string_view name) {
  auto volume = OpenTarget(ctx, device, name);
  if (!volume) return ctx.Fail(volume.error().message());
  auto dir = RecoveryDir::Prepare(ctx.run_dir);
  if (!dir) return ctx.Fail(dir.error().message());
  // The header is read again under the lock: one read before would be written back stale.
  auto locked = LockAndReload(*volume, *dir);
  if (!locked) return ctx.Fail(locked.error().message());
  return Rekeying(ctx, locked->volume, *dir, name).Run();
}

}  // namespace diskwarden::luks
