// update: moves a volume to the server's latest version of its key without rotating (after a
// rotate-key on the server, or its automatic rotation), by the same move as rekey.
#include "luks/commands.h"
#include "luks/key_move.h"
#include "luks/recovery.h"
#include "luks/token.h"

namespace diskwarden::luks {
namespace {

// One update run on one volume. Run settles which of three situations holds: an old key left by an
// earlier run, a volume already on the latest version, or a move to make. It keeps references to
// the context, volume and recovery directory, so it must not outlive them.
class Updating {
 public:
  Updating(const Context& ctx, Volume& volume, const RecoveryDir& dir, std::string_view name)
      : ctx_(ctx),
        volume_(volume),
        dir_(dir),
        name_(name),
        dev_(volume.path()),
        move_(ctx, volume, dir, name, "update") {}

  int Run() {
    // The kept key is looked for first: it is the trace of a run that stopped midway, and must be
    // dealt with before a new old key is kept.
    auto kept = dir_.ReadOldKey(volume_.uuid(), name_);
    if (!kept) return move_.Stop(kept.error().message());
    // One export of every version: the latest, the volume's own and the stale slots' alike.
    auto got = ctx_.server.Versions(name_, std::nullopt);
    // A failure here is not reported yet, because its message depends on the kept key: only
    // without one can the run say that nothing changed.
    auto latest = LatestKey(got, name_);
    if (*kept) {
      ctx_.Say("an earlier run on " + dev_ + " left the old key of " + name_ + " in " +
               move_.old_file() + ": resuming");
      if ((*kept)->empty()) return move_.Stop(move_.old_file() + " is empty");
      if (!latest) {
        return move_.Stop("could not fetch key " + name_ + ": " + latest.error().message());
      }
      // With version 2 kept and version 3 the latest, the texts differ and the move is taken up
      // again from the kept key.
      if (latest->text != **kept) return move_.Finish(**kept, *latest, (*got)->texts);
      // The kept key is itself the latest, so there is nothing to move away from: the file goes
      // and the run continues as a fresh one.
      dir_.RemoveOldKey(volume_.uuid(), name_);
    }
    if (!latest) {
      return ctx_.Fail("could not read key " + name_ + ": " + latest.error().message() +
                       "; nothing changed");
    }
    // Dereferencing `got` unchecked relies on LatestKey having returned an error if the export
    // failed or the key does not exist.
    const ServerVersions& versions = **got;
    auto current = Current(versions);
    if (!current) return ctx_.Fail(current.error().message());
    const auto [slot, version] = *current;
    const std::string on = "key " + name_ + " version " + std::to_string(version) +
                           " opens key slot " + std::to_string(slot) + " of " + dev_;
    // This comes before the free slot check: a volume on the latest version needs no new slot, so
    // a full header must not stop it.
    if (version == latest->version) return AlreadyCurrent(slot, version, on, versions.texts);

    ctx_.Say(on + "; the server's latest is " + std::to_string(latest->version));
    // The new key needs a slot beside the old one. Checking before KeepOldKey means that a refusal
    // leaves no file that a later run would take for an interrupted move.
    if (volume_.FreeSlots() == 0) {
      return ctx_.Fail("every key slot of " + dev_ + " is in use: free one first; nothing changed");
    }
    const std::string& old = versions.texts.at(version);
    // The old key must be stored before the move starts, or an interruption would leave the next
    // run nothing to resume from.
    if (Status keep = dir_.KeepOldKey(volume_.uuid(), name_, old); !keep) {
      return ctx_.Fail(keep.error().message() + "; nothing changed");
    }
    ctx_.Say("kept the old key in " + move_.old_file() + " until the new one is in place");
    return move_.Finish(old, *latest, versions.texts);
  }

 private:
  // The slot and version that open the volume: the token's when it still holds, else the
  // newest version that opens a slot. Errors: the refusal's text.
  Result<std::pair<int, std::uint64_t>> Current(const ServerVersions& versions) const {
    // The token is only a hint and is tested against its slot, at the cost of one derivation. If
    // it says version 2 in slot 1 and that key does not open slot 1, every exported version is
    // tried below.
    auto found = FindKeyToken(volume_, name_);
    if (found && found->token.slot >= 0) {
      auto text = versions.texts.find(found->token.version);
      if (text != versions.texts.end()) {
        auto opens = volume_.OpensSlot(found->token.slot, text->second);
        if (!opens) return Error(CannotTest(opens.error()));
        if (*opens) return std::pair{found->token.slot, found->token.version};
      } else if (found->token.version < versions.min_decryption) {
        // With a minimum of 3, a token for version 2 explains why its text is absent, and the scan
        // is not tried. An absent version at or above the minimum falls through to the scan.
        return Retired("version " + std::to_string(found->token.version) + " of key " + name_ +
                           " (the volume's token) is",
                       versions);
      }
    }
    auto slots = SlotVersions(volume_, versions.texts);
    if (!slots) return Error(CannotTest(slots.error()));
    if (auto newest = NewestSlot(*slots)) return *newest;
    // Above 1, the minimum means that older versions are withheld, and the volume may hold one of
    // those. At 1 none is withheld, so the key is taken as not enrolled.
    if (versions.min_decryption > 1) {
      return Retired("no version of key " + name_ + " the server exports opens " + dev_ +
                         "; the older versions are",
                     versions);
    }
    return Error("no version of key " + name_ + " opens " + dev_ +
                 ": enroll it first; nothing changed");
  }

  // `what` must end in "is" or "are", since the text goes on with "retired".
  Error Retired(const std::string& what, const ServerVersions& versions) const {
    return Error(what + " retired (below the server's minimum decryption version " +
                 std::to_string(versions.min_decryption) +
                 ") and cannot be fetched: open the volume with its recovery passphrase, then: " +
                 kProgram + " enroll " + ShellWord(dev_) + " " + name_);
  }

  // On the latest already: only slots of older versions beside it to remove.
  int AlreadyCurrent(int slot, std::uint64_t version, const std::string& on,
                     const VersionTexts& texts) const {
    // Recorded before stale slots are removed, so that the token already names the slot that
    // stays. A failure is only reported, because the volume opens without a token.
    if (auto recorded = RecordKeyToken(volume_, {name_, version, slot}); !recorded) {
      ctx_.Say("cannot record the key in a token of " + dev_ + ": " + recorded.error().message());
    }
    if (Status stale = RemoveStaleSlots(ctx_, volume_, name_, texts, slot); !stale) {
      return ctx_.Fail(stale.error().message());
    }
    ctx_.out << "current: " << on << "\n" << std::flush;
    return kDone;
  }

  std::string CannotTest(const Error& error) const { return move_.CannotTest(error); }

  const Context& ctx_;
  Volume& volume_;
  const RecoveryDir& dir_;
  const std::string name_;
  const std::string dev_;
  KeyMove move_;
};

}  // namespace

int Update(const Context& ctx, std::string_view device, std::string_view name) {
  // The Updating object lives and dies inside the callback, while the volume and directory it
  // refers to exist.
  return WithLockedVolume(ctx, device, name, [&](Volume& volume, const RecoveryDir& dir) {
    return Updating(ctx, volume, dir, name).Run();
  });
}

}  // namespace diskwarden::luks
