/*
 * Turns crypttab text into entries, and an entry's source into a device path. ParseCrypttab cuts
 * the text at newlines and has Fields copy out each line's words, so the entries stay valid after
 * the text is gone. SourcePath works on the string alone and looks at no device.
 */
#include "luks/crypttab.h"

namespace diskwarden::luks {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && Blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !Blank(line[i])) ++i;
    if (i > start) fields.emplace_back(line.substr(start, i - start));
  }
  return fields;
}

}  // namespace

std::vector<CrypttabEntry> ParseCrypttab(std::string_view text) {
  std::vector<CrypttabEntry> entries;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Without a newline `end` is npos: the line was the whole rest, and an empty view ends the
    // loop. npos + 1 would wrap to 0 and give the same line again for ever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::vector<std::string> f = Fields(line);
    // Fields yields no empty word, so f[0][0] exists once the size test has passed.
    if (f.size() < 2 || f[0][0] == '#') continue;
    // Pads missing fields with "" and drops a fifth and later ones.
    f.resize(4);
    entries.push_back({f[0], f[1], f[2], f[3]});
  }
  return entries;
}

std::optional<std::string> SourcePath(std::string_view source) {
  static constexpr std::pair<std::string_view, std::string_view> kForms[] = {
      {"UUID=", "/dev/disk/by-uuid/"},
      {"PARTUUID=", "/dev/disk/by-partuuid/"},
      {"LABEL=", "/dev/disk/by-label/"},
      {"PARTLABEL=", "/dev/disk/by-partlabel/"},
  };
  if (!source.empty() && source[0] == '/') return std::string(source);
  for (const auto& [prefix, dir] : kForms) {
    if (source.substr(0, prefix.size()) != prefix) continue;
    const std::string_view value = source.substr(prefix.size());
    // "." and ".." hold no slash, yet would name the directory itself or its parent.
    if (value.empty() || value == "." || value == ".." ||
        value.find('/') != std::string_view::npos) {
      return std::nullopt;
    }
    return std::string(dir) + std::string(value);
  }
  return std::nullopt;
}

}  // namespace diskwarden::luks
