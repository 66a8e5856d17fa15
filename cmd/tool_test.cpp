#include "cmd/tool.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/utils/testing/platform_builder.h"

namespace diskwarden::cmd {
namespace {

// Stand-in key operations that record what reached them and answer as a case says.
struct StandIns {
  int platforms_made = 0;
  std::vector<std::string> calls;   // "<operation> <key name>"
  std::optional<std::string> fail;  // the error every operation returns, if any

  // The closures capture this, so the StandIns object must stay in place and outlive the command
  // tree built from them. They read fail when they are called, not when they are made.
  KeyOperations Operations() {
    KeyOperations ops;
    ops.make_platform = [this] {
      ++platforms_made;
      return test::PlatformBuilder().Build();
    };
    ops.get_key = [this](std::string_view name, const Platform&) -> Result<std::string> {
      return Answer("get-key", name, std::string("key-text-of-") + std::string(name));
    };
    ops.rotate_key = [this](std::string_view name, const Platform&) -> Result<std::string> {
      return Answer("rotate-key", name, std::string("rotated-key-text"));
    };
    ops.get_key_info = [this](std::string_view name, const Platform&) -> Result<KeyDescription> {
      return Answer("get-key-info", name,
                    KeyDescription(JsonObject{{"latest_version", JsonValue::Number("2")}}));
    };
    // Delete returns a Status without a value, so it cannot go through Answer and repeats its
    // steps: record first, then fail if asked.
    ops.delete_key = [this](std::string_view name, const Platform&) -> Status {
      calls.push_back("delete-key " + std::string(name));
      if (fail) return Error(*fail);
      return {};
    };
    return ops;
  }

  // Records the call before looking at fail, so a failing operation still counts as reached. For
  // get-key and "data0" the entry is "get-key data0".
  template <typename T>
  Result<T> Answer(const char* op, std::string_view name, T value) {
    calls.push_back(op + std::string(" ") + std::string(name));
    if (fail) return Error(*fail);
    return value;
  }
};

// The usage as shown after a failure ends with an empty line, unlike the help text below.
const char kRotateUsage[] =
    "Usage:\n"
    "  diskwarden rotate-key [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help          help for rotate-key\n"
    "  -n, --name string   The dmcrypt key name\n"
    "\n";

// Help on request opens with the short description and ends right after the last flag.
const char kGetKeyHelp[] =
    "Retrieve a dmcrypt key, generating first if it does not exist.\n"
    "\n"
    "Usage:\n"
    "  diskwarden get-key [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help          help for get-key\n"
    "  -n, --name string   The dmcrypt key name\n";

// From the words after the program name to the streams, the exit status and what reached the
// key operations. Help texts, flag errors and unknown commands make no platform at all.
TEST(ToolTest, WordsToStreamsAndStatus) {
  // A failing case checks both streams. With "boom", get-key puts an Error line on err and the
  // bare text on out, while rotate-key puts its usage on err, so its error text appears only on
  // out.
  const struct {
    const char* label;
    std::vector<std::string> words;
    std::optional<std::string> fail;
    std::string out, err;
    int status;
    // Empty when the run must end before any operation, as for help, a missing name or an unknown
    // flag.
    std::vector<std::string> calls;
  } cases[] = {
      {"get-key prints the key text without a newline",
       {"get-key", "--name", "data0"},
       std::nullopt,
       "key-text-of-data0",
       "",
       0,
       {"get-key data0"}},
      {"short flag",
       {"get-key", "-n", "data0"},
       std::nullopt,
       "key-text-of-data0",
       "",
       0,
       {"get-key data0"}},
      {"get-key failure: an Error line, then the text again on standard output",
       {"get-key", "--name", "data0"},
       "could not get key. Err: boom",
       "could not get key. Err: boom\n",
       "Error: could not get key. Err: boom\n",
       1,
       {"get-key data0"}},
      {"rotate-key prints the new key text",
       {"rotate-key", "--name", "k"},
       std::nullopt,
       "rotated-key-text",
       "",
       0,
       {"rotate-key k"}},
      {"rotate-key failure shows its usage instead of an Error line",
       {"rotate-key", "--name", "k"},
       "key does not exist",
       "key does not exist\n",
       kRotateUsage,
       1,
       {"rotate-key k"}},
      {"delete-key confirms with two blanks before the name",
       {"delete-key", "-n", "k"},
       std::nullopt,
       "Deleted key:  k\n",
       "",
       0,
       {"delete-key k"}},
      {"get-key-info prints indented JSON",
       {"get-key-info", "--name", "k"},
       std::nullopt,
       "{\n \"latest_version\": 2\n}\n",
       "",
       0,
       {"get-key-info k"}},
      {"help on request", {"get-key", "--help"}, std::nullopt, kGetKeyHelp, "", 0, {}},
      {"help wins over a name", {"get-key", "-n", "k", "-h"}, std::nullopt, kGetKeyHelp, "", 0, {}},
      {"missing name",
       {"get-key"},
       std::nullopt,
       "required flag(s) \"name\" not set\n",
       "Error: required flag(s) \"name\" not set\n",
       1,
       {}},
      {"unknown flag",
       {"get-key-info", "--bogus"},
       std::nullopt,
       "unknown flag: --bogus\n",
       "Error: unknown flag: --bogus\n",
       1,
       {}},
      {"unknown command",
       {"frob"},
       std::nullopt,
       "unknown command \"frob\" for \"diskwarden\"\n",
       "Error: unknown command \"frob\" for \"diskwarden\"\n"
       "Run 'diskwarden --help' for usage.\n",
       1,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Fresh for each case, so calls and platform counts do not carry over.
    StandIns stand_ins;
    stand_ins.fail = c.fail;
    test::MapEnv env;
    std::ostringstream out, err;
    const int status = RunTool(c.words, stand_ins.Operations(), env, {out, err});
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(stand_ins.calls, c.calls);
    // One platform per operation reached: "get-key -n data0" expects one call and one platform,
    // "get-key" without a name expects none of either. A platform made too early, say while the
    // tree is built, would fail here.
    EXPECT_EQ(stand_ins.platforms_made, static_cast<int>(c.calls.size()));
  }
}

}  // namespace
}  // namespace diskwarden::cmd
