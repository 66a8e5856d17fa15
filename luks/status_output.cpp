/*
 * Turns volume statuses into text in three forms: a line of words, a compact JSON object, and
 * gauge metrics with labels. The formatters only read the status and build strings; WriteTextfile
 * alone touches the file system and takes finished text, such as TextfileMetrics gives. An absent
 * number is never shown as zero: the line has a dash, the JSON has null, and the metrics leave the
 * sample out.
 */
#include "luks/status_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>

#include "internal/utils/json_writer.h"
#include "internal/utils/system_error.h"
#include "internal/utils/unique_fd.h"
#include "luks/commands.h"

namespace diskwarden::luks {
namespace {

// Text goes through ShellWord while numbers are printed plain; if constexpr keeps to_string from
// being compiled for a string.
template <typename T>
std::string Or(const std::optional<T>& value) {
  if (!value) return "-";
  if constexpr (std::is_same_v<T, std::string>) {
    return ShellWord(*value);
  } else {
    return std::to_string(*value);
  }
}

std::string SlotList(const std::vector<int>& slots) {
  if (slots.empty()) return "none";
  std::string list;
  for (int s : slots) list += (list.empty() ? "" : ",") + std::to_string(s);
  return list;
}

template <typename T>
JsonValue NumberOrNull(const std::optional<T>& value) {
  return value ? JsonValue::Number(std::to_string(*value)) : JsonValue::Null();
}

// A label value as the text format wants it: backslash, double quote and line feed escaped.
std::string LabelValue(std::string_view text) {
  // One pass over the input, so a backslash added here is not escaped again: a"b becomes a\"b.
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// A volume without a key still gets the key label, empty, so the label names within a family do
// not vary.
std::string VolumeLabels(const VolumeStatus& v) {
  return "volume=\"" + LabelValue(v.volume) + "\",device=\"" + LabelValue(v.device) + "\",key=\"" +
         LabelValue(v.key.value_or("")) + "\"";
}

// One metric family: its help and type lines, then a sample per line `sample` gives.
void Family(std::string& text, const std::string& name, const std::string& help,
            const std::vector<VolumeStatus>& volumes,
            const std::function<void(const VolumeStatus&, std::string&)>& sample) {
  text += "# HELP " + name + " " + help + "\n# TYPE " + name + " gauge\n";
  for (const VolumeStatus& v : volumes) sample(v, text);
}

// False only when the state is kUnknown and there is no latest version either. The stale slot
// sample is then left out, as an empty list would read as a real count of 0.
bool Known(const VolumeStatus& v) {
  return v.state != VolumeState::kUnknown || v.latest.has_value();
}

}  // namespace

std::string StatusLine(const VolumeStatus& s) {
  // These fields are always printed, with a dash or none where there is no value, so they keep
  // their place; reason alone is optional and therefore comes last.
  std::string line = ShellWord(s.volume) + " " + ShellWord(s.device) + " key=" + Or(s.key) +
                     " version=" + Or(s.version) + " latest=" + Or(s.latest) +
                     " opens=" + Or(s.opens) + " slot=" + Or(s.slot) +
                     " state=" + StateName(s.state) + " stale=" + SlotList(s.stale_slots) +
                     " rekey=" + (s.unfinished_rekey ? "unfinished" : "none");
  if (!s.reason.empty()) line += " reason=" + ShellWord(s.reason);
  return line;
}

std::string StatusJson(const VolumeStatus& s) {
  JsonValue stale = JsonValue::Array();
  for (int slot : s.stale_slots) stale.array.push_back(JsonValue::Number(std::to_string(slot)));
  const JsonObject object{
      {"volume", JsonValue::String(s.volume)},
      {"device", JsonValue::String(s.device)},
      {"key", s.key ? JsonValue::String(*s.key) : JsonValue::Null()},
      {"version", NumberOrNull(s.version)},
      {"latest", NumberOrNull(s.latest)},
      {"opens", NumberOrNull(s.opens)},
      {"slot", NumberOrNull(s.slot)},
      {"stale_slots", std::move(stale)},
      {"unfinished_rekey", JsonValue::Bool(s.unfinished_rekey)},
      {"state", JsonValue::String(StateName(s.state))},
      {"reason", s.reason.empty() ? JsonValue::Null() : JsonValue::String(s.reason)},
  };
  return WriteJson(object, JsonLayout::kCompact);
}

std::string TextfileMetrics(const std::vector<VolumeStatus>& volumes) {
  // Must list each state: a volume in a state missing here would get samples of 0 only.
  static constexpr VolumeState kStates[] = {VolumeState::kCurrent, VolumeState::kBehind,
                                            VolumeState::kUnopenable, VolumeState::kUnknown};
  std::string text;
  Family(text, "diskwarden_volume_state", "The volume's state: 1 for the state it is in.", volumes,
         [](const VolumeStatus& v, std::string& out) {
           // A volume that is behind gives four samples, 1 for kBehind and 0 for the other three,
           // so a change of state shows as a change of values and not as a vanished series.
           for (VolumeState state : kStates) {
             out += "diskwarden_volume_state{" + VolumeLabels(v) + ",state=\"" + StateName(state) +
                    "\"} " + (state == v.state ? "1" : "0") + "\n";
           }
         });
  Family(text, "diskwarden_volume_key_version", "The key version the volume's token records.",
         volumes, [](const VolumeStatus& v, std::string& out) {
           if (v.version) {
             out += "diskwarden_volume_key_version{" + VolumeLabels(v) + "} " +
                    std::to_string(*v.version) + "\n";
           }
         });
  Family(text, "diskwarden_volume_stale_slots",
         "Key slots an older version of the key opens beside the newest that opens the volume.",
         volumes, [](const VolumeStatus& v, std::string& out) {
           if (Known(v)) {
             out += "diskwarden_volume_stale_slots{" + VolumeLabels(v) + "} " +
                    std::to_string(v.stale_slots.size()) + "\n";
           }
         });
  Family(text, "diskwarden_volume_unfinished_rekey",
         "1 when a rekey of the volume left its old key in the recovery directory.", volumes,
         [](const VolumeStatus& v, std::string& out) {
           if (v.key) {
             out += "diskwarden_volume_unfinished_rekey{" + VolumeLabels(v) + "} " +
                    (v.unfinished_rekey ? "1" : "0") + "\n";
           }
         });
  // One sample per key, however many volumes use it.
  std::set<std::string> seen;
  Family(text, "diskwarden_key_latest_version", "The server's latest version of the key.", volumes,
         [&seen](const VolumeStatus& v, std::string& out) {
           // The order of the tests matters: a volume without a latest version must not enter its
           // key in seen, or a later volume that has one would be dropped. The second of insert is
           // false for a key already there.
           if (v.key && v.latest && seen.insert(*v.key).second) {
             out += "diskwarden_key_latest_version{key=\"" + LabelValue(*v.key) + "\"} " +
                    std::to_string(*v.latest) + "\n";
           }
         });
  return text;
}

Status WriteTextfile(const std::string& path, const std::string& text) {
  // dir keeps its slash, or is empty for a bare name: /m/dw.prom in process 42 is first written as
  // /m/.dw.prom.42.tmp. Staying in the same directory lets rename replace the target in one step.
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Not ending in .prom: the collector never reads a half-written file.
  const std::string tmp = dir + "." + base + "." + std::to_string(::getpid()) + ".tmp";
  // O_EXCL refuses a name that already exists. A failure returns before the unlink below, because
  // the file there was not made by this call.
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return SystemError("cannot write", path, errno);
  std::string_view rest = text;
  int err = 0;
  while (!rest.empty() && err == 0) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The umask must not narrow what the collector, another user, reads.
  if (err == 0 && ::fchmod(fd.get(), 0644) != 0) err = errno;
  // The data is flushed before the rename, so that the final name does not come to stand for
  // contents not yet on disk.
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  // err holds the reason from the failed step, so unlink cannot overwrite it through errno; the
  // message names the final path, not the temporary one.
  if (err != 0) {
    (void)::unlink(tmp.c_str());
    return SystemError("cannot write", path, err);
  }
  return {};
}

}  // namespace diskwarden::luks
