// The whole command tree with stand-in key operations: the input is the command line after the
// program name, words separated by NUL bytes. Properties: a completion request never reaches a
// key operation and its answer (to a request with a word to complete) always ends with the
// directive line; any run reaches at most one
// operation, with a key name that came from the command line; the stand-in key text only ever
// reaches standard output.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/cli/completion_command.h"
#include "cmd/cli/execute.h"
#include "cmd/commands.h"
#include "fuzz/check.h"
#include "internal/utils/testing/platform_builder.h"

namespace {

using namespace diskwarden;
using diskwarden::fuzz::Check;

constexpr char kKeyText[] = "stand-in key text 7d1f";

struct Calls {
  int count = 0;
  std::string name;
};

cmd::KeyOperations StandIns(Calls& calls) {
  auto note = [&calls](std::string_view name) {
    ++calls.count;
    calls.name = name;
  };
  cmd::KeyOperations ops;
  ops.make_platform = [] { return test::PlatformBuilder().Build(); };
  ops.get_key = [note](std::string_view name, const Platform&) -> Result<std::string> {
    note(name);
    return std::string(kKeyText);
  };
  ops.rotate_key = [note](std::string_view name, const Platform&) -> Result<std::string> {
    note(name);
    return Error("key does not exist");
  };
  ops.get_key_info = [note](std::string_view name, const Platform&) -> Result<KeyDescription> {
    note(name);
    return KeyDescription(JsonObject{{"name", JsonValue::String(std::string(name))}});
  };
  ops.delete_key = [note](std::string_view name, const Platform&) -> Status {
    note(name);
    return {};
  };
  return ops;
}

// The last line is ":" and a decimal directive, and ends the text.
bool EndsWithDirective(const std::string& out) {
  if (out.empty() || out.back() != '\n') return false;
  const size_t start = out.rfind('\n', out.size() - 2);
  const std::string_view line =
      std::string_view(out).substr(start == std::string::npos ? 0 : start + 1);
  if (line.size() < 3 || line[0] != ':') return false;
  return line.substr(1, line.size() - 2).find_first_not_of("0123456789") == std::string_view::npos;
}

bool Contains(const std::vector<std::string>& words, const std::string& text) {
  for (const std::string& w : words) {
    if (w.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string> words =
      fuzz::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  Calls calls;
  auto root = cmd::BuildRootCommand(StandIns(calls));
  std::ostringstream out, err;
  // No completion debug file and no variables: nothing outside the process is touched.
  const test::MapEnv env;
  const Status status = cli::Execute(*root, words, {out, err}, cli::CompletionHook(env));

  Check(calls.count <= 1, "one run reached more than one key operation");
  if (calls.count == 1) {
    bool named = false;
    for (const std::string& w : words) named = named || w.find(calls.name) != std::string::npos;
    Check(named, "a key operation got a name that is not on the command line");
  }
  if (!Contains(words, kKeyText)) {
    Check(err.str().find(kKeyText) == std::string::npos, "the key text reached standard error");
    if (!status) {
      Check(status.error().message().find(kKeyText) == std::string::npos,
            "the key text reached an error");
    }
  }
  if (words[0] == "__complete" || words[0] == "__completeNoDesc") {
    Check(calls.count == 0, "a completion request reached a key operation");
    // Without a word to complete the request fails its argument rule instead of answering.
    if (words.size() == 1) {
      Check(!status, "a completion request without words succeeded");
    } else {
      Check(EndsWithDirective(out.str()), "a completion answer does not end with its directive");
    }
  }
  return 0;
}
