// The one file that includes toml++: it is compiled header-only with exceptions off and the
// unreleased TOML features on, from a copy of the headers patched at configure time.
#include "internal/config/conf_parser.h"

#include <toml++/toml.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/config/key_depth.h"
#include "internal/config/key_fold.h"
#include "internal/utils/quote.h"

// Fails to compile against the unpatched system headers.
static_assert(!toml::impl::is_bare_key_character(U'+'), "toml++ headers are not the patched copy");
// Bare keys stay ASCII although the unreleased features are on: a key with a letter such as U+00E9
// has to be quoted.
static_assert(!toml::impl::is_bare_key_character(U'\u00E9'),
              "toml++ headers are not the patched copy");
// Likewise a no-break space must not pass for a blank between tokens.
static_assert(!toml::impl::is_horizontal_whitespace(U'\u00A0'),
              "toml++ headers are not the patched copy");

namespace diskwarden::config {
namespace {

// One known key and the record member it fills. Exactly one of text and flag is set in each row,
// and which one it is also decides the type the value must have.
struct Field {
  std::string_view key;
  std::optional<std::string> VaultDmcryptConf::*text;
  std::optional<bool> VaultDmcryptConf::*flag;
};

constexpr Field kFields[] = {
    {"vault_addr", &VaultDmcryptConf::VaultAddr, nullptr},
    {"vault_ca_cert", &VaultDmcryptConf::VaultCaCert, nullptr},
    {"skip_tls_verify", nullptr, &VaultDmcryptConf::SkipTlsVerify},
    {"namespace", &VaultDmcryptConf::Namespace, nullptr},
    {"app_role_id", &VaultDmcryptConf::AppRoleID, nullptr},
    {"app_role_secret_id", &VaultDmcryptConf::AppRoleSecretID, nullptr},
};

// Runs through the whole table for an exact name before it tries any folded one, so an exact match
// wins whatever the order of the rows. The result points into kFields, so two keys name the same
// field exactly when their pointers are equal.
const Field* findField(std::string_view key) {
  for (const Field& f : kFields) {
    if (f.key == key) return &f;
  }
  for (const Field& f : kFields) {
    if (FoldEquals(key, f.key)) return &f;
  }
  return nullptr;
}

std::string at(const toml::source_position& p) {
  return "line " + std::to_string(p.line) + ", column " + std::to_string(p.column) + ": ";
}

// File order: the column counts only between positions on the same line.
bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

std::string typeName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a float";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::array:
      // [[namespace]] is an array of tables, namespace = [1] a plain array.
      return n.as_array()->is_array_of_tables() ? "an array of tables" : "an array";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

// The parser quotes a number it cannot convert, so a secret written without quotes would show
// in the message: leave the literal out.
std::string withoutNumberLiteral(std::string d) {
  // Each ending starts with the quote that closes the literal, which is how its position is found
  // below.
  constexpr std::string_view kEndings[] = {"' could not be interpreted as a value",
                                           "' is not representable in 64 bits", "' as a value"};
  for (std::string_view ending : kEndings) {
    if (!d.ends_with(ending)) continue;
    std::size_t close = d.size() - ending.size();
    // Searches back from just before the closing quote. In "value '8e' could not be interpreted as
    // a value" close is 9 and open is 6, so four characters, both quotes included, give way to
    // "the number".
    std::size_t open = close == 0 ? std::string::npos : d.rfind('\'', close - 1);
    if (open != std::string::npos) d.replace(open, close + 1 - open, "the number");
    break;
  }
  return d;
}

std::string describe(const toml::parse_error& e) {
  std::string d = withoutNumberLiteral(std::string(e.description()));
  // The text follows a "line L, column C: " prefix, so its first letter is made lower case; only A
  // to Z is touched.
  if (!d.empty() && d[0] >= 'A' && d[0] <= 'Z') d[0] += 'a' - 'A';
  return at(e.source().begin) + d;
}

// Borrows the key and the node from the parsed table, which must outlive it.
struct Match {
  const Field* field;
  const toml::key* key;
  const toml::node* node;
};

// Stores the value if its type fits the field and otherwise leaves conf as it was. Nothing is
// converted: the string 'yes' is no boolean and the integer 8200 no string. The error gives the
// position of the value but the key as spelled in the file.
Status assign(VaultDmcryptConf& conf, const Match& m) {
  const toml::node& n = *m.node;
  if (m.field->flag != nullptr) {
    if (const auto* b = n.as_boolean()) {
      conf.*(m.field->flag) = b->get();
      return {};
    }
  } else if (const auto* s = n.as_string()) {
    conf.*(m.field->text) = s->get();
    return {};
  }
  return Error(at(n.source().begin) + "key " + Quote(m.key->str()) + ": expected " +
               (m.field->flag != nullptr ? "a boolean" : "a string") + ", found " + typeName(n));
}

}  // namespace

Result<VaultDmcryptConf> ParseVaultDmcryptConf(std::string_view text) {
  // Has to run ahead of toml::parse, whose recursion this limit bounds: a key of 512 parts passes,
  // one of 513 is refused.
  if (auto deep = FindTooDeepKey(text)) {
    return Error("line " + std::to_string(deep->line) + ", column " + std::to_string(deep->column) +
                 ": keys nested deeper than " + std::to_string(kMaxKeyDepth) + " levels");
  }

  toml::parse_result parsed = toml::parse(text);
  if (!parsed) return Error(describe(parsed.error()));

  // Checked in the order of the file, so the first fault is the one reported.
  std::vector<Match> matches;
  // Unknown keys are dropped here, so their types and any repeats by letter case do not matter.
  for (auto&& [key, node] : parsed.table()) {
    if (const Field* f = findField(key.str())) matches.push_back({f, &key, &node});
  }
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    return before(a.key->source().begin, b.key->source().begin);
  });

  VaultDmcryptConf conf;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const Match& m = matches[i];
    // The parser itself refuses a key repeated letter for letter; this catches two spellings, such
    // as namespace and Namespace. Looking only at earlier matches puts the blame on the later key,
    // before its type is checked. With six fields, the seventh match at the latest is a duplicate,
    // so the double loop stays short.
    for (std::size_t j = 0; j < i; ++j) {
      if (matches[j].field != m.field) continue;
      return Error(at(m.key->source().begin) + "key " + Quote(m.key->str()) + " duplicates key " +
                   Quote(matches[j].key->str()) + " from line " +
                   std::to_string(matches[j].key->source().begin.line));
    }
    if (Status s = assign(conf, m); !s) return s.error();
  }
  return conf;
}

}  // namespace diskwarden::config
