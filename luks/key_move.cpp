/*
 * Carries a volume from its old key to the server's latest one in steps that can be repeated.
 * Finish asks the volume which slot each text opens instead of remembering progress, so a second
 * run skips what the first got done. While the old slot may still be there, failures go through
 * Stop, which points to the kept key; after that only the command to run again is given.
 * WithLockedVolume sets up the locked volume and directory such a move works on.
 */
#include "luks/key_move.h"

#include "luks/commands.h"
#include "luks/token.h"

namespace diskwarden::luks {

Result<ServerKey> LatestKey(const Result<std::optional<ServerVersions>>& got,
                            std::string_view name) {
  if (!got) return Error(FirstLine(got.error()));
  if (!*got) return Error("key " + std::string(name) + " does not exist");
  const ServerVersions& versions = **got;
  auto it = versions.texts.find(versions.latest);
  // With latest 5 and texts of 3 and 4 only, this is an error: falling back to 4 would pass an
  // outdated key off as the latest.
  if (it == versions.texts.end()) {
    return Error("the server exported no text of version " + std::to_string(versions.latest) +
                 " of key " + std::string(name));
  }
  return ServerKey{it->first, it->second};
}

// The context, volume and directory are kept by reference and must outlive this object; the names
// and paths are copies.
KeyMove::KeyMove(const Context& ctx, Volume& volume, const RecoveryDir& dir, std::string_view name,
                 std::string_view command)
    : ctx_(ctx),
      volume_(volume),
      dir_(dir),
      name_(name),
      command_(command),
      dev_(volume.path()),
      old_file_(dir.OldKeyPath(volume.uuid(), name)) {}

int KeyMove::Finish(const std::string& old, const ServerKey& next, const VersionTexts& versions) {
  // Tested before anything is added: a run stopped after AddKey finds its slot here and does not
  // use up a second one.
  auto new_slot = volume_.SlotOf(next.text);
  if (!new_slot) return Stop(CannotTest(new_slot.error()));
  if (!*new_slot) {
    // The old key has to authorise the new slot, so without a slot it opens there is no way on
    // from here.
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
    if (!added) return Stop("cryptsetup could not add the new key: " + added.error().message());
    // AddKey's success is not taken as proof. The new text must open a slot, whose number is also
    // needed below, before the old slot may go.
    new_slot = volume_.SlotOf(next.text);
    if (!new_slot || !*new_slot) return Stop("the new key slot does not open " + dev_);
  }
  const int slot = **new_slot;
  ctx_.Say("the new key opens key slot " + std::to_string(slot));
  // The token is only a record, so a failure is said and the move goes on.
  if (auto recorded = RecordKeyToken(volume_, {name_, next.version, slot}); !recorded) {
    ctx_.Say("cannot record the new key in a token of " + dev_ + ": " + recorded.error().message());
  }

  auto old_slot = volume_.SlotOf(old);
  if (!old_slot) return Stop(CannotTest(old_slot.error()));
  // No slot is normal here, as when an earlier run removed it and then stopped at the stale slots.
  if (*old_slot) {
    const std::string removed = std::to_string(**old_slot);
    ctx_.Say("removing key slot " + removed + " of the old key");
    if (Status destroyed = volume_.DestroySlot(**old_slot); !destroyed) {
      return Stop("cryptsetup could not remove key slot " + removed + ": " +
                  destroyed.error().message());
    }
  } else {
    ctx_.Say("the old key opens no key slot any more");
  }
  // The old key opens nothing now; the file stays until no stale slot is left, so that a
  // second run comes back here.
  if (Status stale = RemoveStaleSlots(ctx_, volume_, name_, versions, slot); !stale) {
    ctx_.Say(stale.error().message());
    // Stop would not fit: it says that the old key still opens the volume, and that slot is gone
    // by now.
    return ctx_.Fail("to finish, run: " + std::string(kProgram) + " " + command_ + " " +
                         ShellWord(dev_) + " " + name_,
                     kUnfinished);
  }
  dir_.RemoveOldKey(volume_.uuid(), name_);
  ctx_.Say("done: key " + name_ + " opens key slot " + std::to_string(slot) + " of " + dev_ +
           ", the old key none");
  return kDone;
}

int KeyMove::Stop(std::string_view reason) const {
  ctx_.Say(reason);
  ctx_.Say(dev_ + " still opens with the old key of " + name_ + " (kept in " + old_file_ +
           ") and with its other passphrases");
  return ctx_.Fail("to finish, run: " + std::string(kProgram) + " " + command_ + " " +
                       ShellWord(dev_) + " " + name_,
                   kUnfinished);
}

std::string KeyMove::CannotTest(const Error& error) const {
  return "cryptsetup could not test " + dev_ + ": " + error.message();
}

int WithLockedVolume(const Context& ctx, std::string_view device, std::string_view name,
                     const std::function<int(Volume&, const RecoveryDir&)>& run) {
  auto volume = OpenTarget(ctx, device, name);
  if (!volume) return ctx.Fail(volume.error().message());
  auto dir = RecoveryDir::Prepare(ctx.run_dir);
  if (!dir) return ctx.Fail(dir.error().message());
  auto locked = LockAndReload(*volume, *dir);
  if (!locked) return ctx.Fail(locked.error().message());
  // `run` gets the volume reloaded under the lock, not the one opened first. Both arguments are
  // locals of this function, so `run` must keep no reference to them.
  return run(locked->volume, *dir);
}

}  // namespace diskwarden::luks
