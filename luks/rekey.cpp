// rekey: a rotation of the key on the server, then the shared move of the volume to the new
// version (key_move.h). Nothing it does leaves a volume that neither the server's key nor the
// volume's other passphrases open.
#include "luks/commands.h"
#include "luks/key_move.h"
#include "luks/recovery.h"

namespace diskwarden::luks {
namespace {

// One rekey of one volume, run under the volume's lock. The order in Start protects the volume:
// what can be refused with nothing changed is checked first, the old key is then kept in the
// recovery directory, and only after that does the server rotate. From there on the kept file lets
// a later Run pick up where a broken one ended, and both ways lead to move_.Finish.
class Rekeying {
 public:
  Rekeying(const Context& ctx, Volume& volume, const RecoveryDir& dir, std::string_view name)
      : ctx_(ctx),
        volume_(volume),
        dir_(dir),
        name_(name),
        dev_(volume.path()),
        move_(ctx, volume, dir, name, "rekey") {}

  int Run() {
    auto kept = dir_.ReadOldKey(volume_.uuid(), name_);
    if (!kept) return move_.Stop(kept.error().message());
    if (*kept) {
      ctx_.Say("an earlier rekey of " + dev_ + " left the old key of " + name_ + " in " +
               move_.old_file() + ": resuming");
      // An empty text would differ from the server's key below and be taken for the old key of a
      // completed rotation.
      if ((*kept)->empty()) return move_.Stop(move_.old_file() + " is empty");
      auto versions = ctx_.server.Versions(name_, std::nullopt);
      auto current = LatestKey(versions, name_);
      if (!current) {
        return move_.Stop("could not fetch key " + name_ + ": " + current.error().message());
      }
      // The kept text tells how far the earlier run came. Kept A and latest B: the rotation
      // happened, so only the move is left. Kept A and latest A: the server still has the old key,
      // so the file is dropped and the run begins anew.
      if (current->text != **kept) return move_.Finish(**kept, *current, (*versions)->texts);
      ctx_.Say("key " + name_ + " was not rotated yet: starting over");
      dir_.RemoveOldKey(volume_.uuid(), name_);
    }
    return Start();
  }

 private:
  int Start() {
    ctx_.Say("reading key " + name_ + " on the server");
    auto read = ctx_.server.Versions(name_, std::nullopt);
    auto latest = LatestKey(read, name_);
    if (!latest) {
      return ctx_.Fail("could not read key " + name_ + ": " + latest.error().message() +
                       "; nothing changed");
    }
    const ServerKey old = std::move(*latest);
    VersionTexts versions = std::move((*read)->texts);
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
    // Tested before the rotation, since the new key needs a slot while the old one still holds its
    // own.
    if (volume_.FreeSlots() == 0) {
      return ctx_.Fail("every key slot of " + dev_ + " is in use: free one first; nothing changed");
    }
    if (Status kept = dir_.KeepOldKey(volume_.uuid(), name_, old.text); !kept) {
      return ctx_.Fail(kept.error().message() + "; nothing changed");
    }
    ctx_.Say("kept the old key in " + move_.old_file() + " until the new one is in place");

    ctx_.Say("rotating key " + name_ + " on the server");
    auto rotated = ctx_.server.Rotate(name_);
    ServerKey next;
    if (rotated) {
      // The rotation adds one version to the one just read.
      next = {old.version + 1, std::move(*rotated)};
      // The texts were read before the rotation, so the new one is added for Finish to have them
      // all.
      versions.emplace(next.version, next.text);
    } else {
      // A rotation whose export failed still counts: the latest version tells.
      const std::string why = FirstLine(rotated.error());
      auto got = ctx_.server.Versions(name_, std::nullopt);
      auto now = LatestKey(got, name_);
      if (!now) {
        return move_.Stop("the rotation failed (" + why +
                          ") and the server cannot say whether key " + name_ + " was rotated");
      }
      // With old version 4, a latest of 4 means the server changed nothing and the kept key can
      // go; 5 means the rotation took effect, and the run goes on with the text just fetched.
      if (now->version == old.version) {
        dir_.RemoveOldKey(volume_.uuid(), name_);
        return ctx_.Fail("the server did not rotate key " + name_ + ": " + why +
                         "; nothing changed");
      }
      ctx_.Say("key " + name_ + " was rotated to version " + std::to_string(now->version) +
               " but not exported (" + why + "): fetching it");
      next = std::move(*now);
      versions = std::move((*got)->texts);
    }
    // Covers both branches above: without a different text there is nothing to move to. The old
    // key's file is not removed here.
    if (next.text == old.text) {
      return move_.Stop("the server returned the old key after the rotation");
    }
    return move_.Finish(old.text, next, versions);
  }

  const Context& ctx_;
  Volume& volume_;
  const RecoveryDir& dir_;
  const std::string name_;
  const std::string dev_;
  KeyMove move_;
};

}  // namespace

int Rekey(const Context& ctx, std::string_view device, std::string_view name) {
  return WithLockedVolume(ctx, device, name, [&](Volume& volume, const RecoveryDir& dir) {
    return Rekeying(ctx, volume, dir, name).Run();
  });
}

}  // namespace diskwarden::luks
