/*
 * Forms variable names from the program's name, reads the switches for descriptions and hints, and
 * appends debug lines to a file. Descriptions and the debug path treat an empty variable like an
 * unset one, while hints go off only at the exact text "0".
 */
#include "cmd/cli/completion_env.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "cmd/cli/flag.h"

namespace diskwarden::cli {

std::string ProgramEnvName(std::string_view root_name, std::string_view suffix) {
  std::string name;
  for (char c : root_name) {
    // Upper-casing comes first, since the test below would turn a small letter into "_":
    // "dw-tool.x" gives "DW_TOOL_X".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    bool keep = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    name += keep ? c : '_';
  }
  return name + "_" + std::string(suffix);
}

std::string GeneralEnvName(std::string_view suffix) {
  return std::string(kGeneralEnvPrefix) + "_" + std::string(suffix);
}

bool DescriptionsWanted(const Env& env, std::string_view root_name) {
  std::string value = env.Get(ProgramEnvName(root_name, kDescriptionsSuffix)).value_or("");
  if (value.empty()) value = env.Get(GeneralEnvName(kDescriptionsSuffix)).value_or("");
  bool on = true;
  // Any text that is no on/off spelling leaves descriptions on.
  if (!ParseOnOff(value, on)) return true;
  return on;
}

bool ActiveHelpWanted(const Env& env, std::string_view root_name) {
  if (env.Get(GeneralEnvName(kActiveHelpSuffix)) == "0") return false;
  return env.Get(ProgramEnvName(root_name, kActiveHelpSuffix)) != "0";
}

void AppendDebugLine(const Env& env, std::string_view line) {
  std::string path = env.Get(kDebugFileVariable).value_or("");
  if (path.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write may take only part of the line, so the rest is tried again until nothing is left.
  while (!line.empty()) {
    ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a full disk or the like: the debug line is best effort
    line.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

}  // namespace diskwarden::cli
