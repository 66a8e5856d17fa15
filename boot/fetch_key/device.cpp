/*
 * Works out which device path belongs to a volume and waits for that path to appear.
 * FindDevicePath gathers the texts from the environment and the files, and DevicePathOf decides on
 * them without touching the system, which lets it be tested with plain strings. The sources are
 * tried in a fixed order, and the first that names the volume settles the result. Waiting is
 * separate and uses the platform's clock, sleep and interrupt flag.
 */
#include "boot/fetch_key/device.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "luks/crypttab.h"

namespace diskwarden::fetchkey {
namespace {

using std::chrono::milliseconds;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The words are views into the text, so the text must outlive them. Runs of blanks yield no empty
// words.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\n", i);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\n", start);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    i = end;
  }
  return words;
}

// Removes the prefix only when it matches, so a failed call leaves the text intact for the next
// alternative.
bool Eat(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// The kernel command line's device for the volume: the uuid of the last entry naming it.
std::optional<std::string> CmdlineUuid(std::string_view volume, std::string_view cmdline) {
  std::optional<std::string> uuid;
  for (std::string_view word : Words(cmdline)) {
    // The "rd." is optional, so its result is ignored. For volume root, rd.luks.name=abcd=root
    // becomes abcd=root, splits at the first "=" and leaves abcd.
    Eat(word, "rd.");
    if (Eat(word, "luks.name=")) {
      const std::size_t eq = word.find('=');
      if (eq == std::string_view::npos || word.substr(eq + 1) != volume) continue;
      word = word.substr(0, eq);
    } else if (Eat(word, "luks.uuid=")) {
      Eat(word, "luks-");
      // This form carries no volume name, so it counts only when the volume is called "luks-" plus
      // this UUID.
      if ("luks-" + std::string(word) != volume) continue;
    } else {
      continue;
    }
    Eat(word, "luks-");
    // Overwriting lets the last matching entry win; an entry with an empty UUID does not displace
    // an earlier one.
    if (!word.empty()) uuid = std::string(word);
  }
  return uuid;
}

}  // namespace

std::optional<std::string> DevicePathOf(std::string_view volume,
                                        const std::optional<std::string>& crypttab_source,
                                        std::string_view crypttab, std::string_view cmdline) {
  if (crypttab_source && !crypttab_source->empty()) return luks::SourcePath(*crypttab_source);
  for (const luks::CrypttabEntry& e : luks::ParseCrypttab(crypttab)) {
    // The first line for the volume is final: if its source has no usable form, the result is
    // nullopt and the command line is not consulted.
    if (e.volume == volume) return luks::SourcePath(e.source);
  }
  if (auto uuid = CmdlineUuid(volume, cmdline)) return luks::SourcePath("UUID=" + *uuid);
  return std::nullopt;
}

std::optional<std::string> FindDevicePath(std::string_view volume, const Env& env) {
  const std::string crypttab = ReadFile(env.Get("DISKWARDEN_CRYPTTAB").value_or("/etc/crypttab"));
  const std::string cmdline = ReadFile(env.Get("DISKWARDEN_CMDLINE").value_or("/proc/cmdline"));
  return DevicePathOf(volume, env.Get("CRYPTTAB_SOURCE"), crypttab, cmdline);
}

bool AwaitDevice(const std::string& path, std::chrono::steady_clock::time_point deadline,
                 const Platform& platform) {
  // The path is looked at before the clock, so a device already there is found even when the
  // deadline has passed.
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    const auto left = deadline - platform.Now();
    if (left <= left.zero() || platform.Interrupted()) return false;
    // The last sleep is cut to the time left: with 50 ms to go it sleeps 50 ms, not 200.
    platform.Sleep(std::min<std::chrono::nanoseconds>(left, milliseconds(200)));
  }
}

}  // namespace diskwarden::fetchkey
