// The file's content: field states, key matching, accepted TOML and the parse error texts.
#include <gtest/gtest.h>

#include <string>

#include "internal/config/config.h"
#include "internal/utils/testing/map_env.h"
#include "tests/support/temp_dir.h"

namespace diskwarden::config {
namespace {

// Takes raw file bytes through the same entry point the program uses, so a test covers finding the
// file, parsing it and mapping its keys to fields together. googletest builds a new fixture for
// each test, so no test sees another's directory.
class ContentTest : public ::testing::Test {
 protected:
  // The path reaches the loader through VAULT_DMCRYPT_CONF in a map-backed environment, so the
  // settings of the machine running the test play no part. Repeated calls in one test reuse the
  // file name, which makes the latest bytes the ones that are loaded.
  Result<VaultDmcryptConf> Load(std::string_view bytes) {
    test::MapEnv env;
    env.Set("VAULT_DMCRYPT_CONF", dir_.Write("dw.toml", bytes));
    return LoadVaultDmcryptConf(env);
  }
  test::TempDir dir_;
};

// Builds an expected record in which fields not passed stay absent. Comparing whole records with
// it also catches a key that lands in the wrong field.
VaultDmcryptConf Conf(std::optional<std::string> addr = std::nullopt,
                      std::optional<bool> skip = std::nullopt) {
  VaultDmcryptConf c;
  c.VaultAddr = std::move(addr);
  c.SkipTlsVerify = skip;
  return c;
}

// Absent and empty are different states: an optional without a value does not equal "", so the
// empty-string checks below fail if a loader drops empty values. In the same way `false` must be
// present rather than merely missing.
TEST_F(ContentTest, FieldsAreAbsentEmptyOrSet) {
  // The two multi-line forms treat their content differently. The literal one loses the newline
  // right after its opening quotes but keeps the backslash, giving `role\id`. In the basic one,
  // the backslash at the line end also removes the newline and the indentation that follow, so `s`
  // and `ecret` join to `secret`.
  auto conf = Load(
      "# all string forms\n"
      "vault_addr = \"https://127.0.0.1:8200\"\n"
      "vault_ca_cert = ''\n"
      "skip_tls_verify = false\n"
      "namespace = \"\"\n"
      "app_role_id = '''\nrole\\id'''\n"
      "app_role_secret_id = \"\"\"\ns\\\n  ecret\"\"\"\n");
  ASSERT_TRUE(conf) << conf.error().message();
  EXPECT_EQ(conf->VaultAddr, "https://127.0.0.1:8200");
  EXPECT_EQ(conf->VaultCaCert, "");
  EXPECT_EQ(conf->SkipTlsVerify, false);
  EXPECT_EQ(conf->Namespace, "");
  EXPECT_EQ(conf->AppRoleID, "role\\id");
  EXPECT_EQ(conf->AppRoleSecretID, "secret");

  auto bare = Load("skip_tls_verify = true\n");
  ASSERT_TRUE(bare) << bare.error().message();
  // The whole record is compared, so fields the file does not mention must be absent, not empty.
  EXPECT_EQ(*bare, Conf(std::nullopt, true));
}

TEST_F(ContentTest, FilesWithoutKnownTopLevelKeys) {
  struct Case {
    const char* label;
    std::string text;
  };
  // Field names count at the top level alone. Inside `[vault]`, `[[servers]]`, an inline table or
  // a dotted key they are unknown keys, and their values are not type-checked: `skip_tls_verify =
  // 'no'` would be an error at the top level but passes here. Near misses such as `vault-addr` and
  // `vault_addrs` are ignored as well.
  const Case cases[] = {
      {"empty", ""},
      {"comments and blank lines", "# a comment\n\n   \t# another\n\r\n"},
      {"byte-order mark only", "\xEF\xBB\xBF"},
      {"unknown top-level keys", "timeout = 30\nvault-addr = 'x'\nvault_addrs = 1\n"},
      {"fields inside tables",
       "[vault]\nvault_addr = 'https://x'\nskip_tls_verify = 'no'\n"
       "[[servers]]\napp_role_id = 1\n[servers.tls]\nnamespace = []\n"},
      {"fields inside inline tables", "other = { vault_addr = 1, namespace = true }\n"},
      {"fields inside dotted keys", "a.vault_addr = 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto conf = Load(c.text);
    ASSERT_TRUE(conf) << conf.error().message();
    EXPECT_EQ(*conf, VaultDmcryptConf{});
  }
}

TEST_F(ContentTest, KeysMatchRegardlessOfLetterCase) {
  struct Case {
    const char* label;
    std::string text;
    VaultDmcryptConf want;
  };
  // The expected matches are those of FoldEquals, including its two non-ASCII letters, U+017F for
  // s and U+212A for k. Dotless i (U+0131) is not among them, so that key is unknown; its value 1
  // shows this, as an integer would be refused if the key matched skip_tls_verify.
  const Case cases[] = {
      {"upper case", "VAULT_ADDR = 'a'\n", Conf("a")},
      {"mixed case", "Vault_Addr = 'a'\n", Conf("a")},
      {"quoted key", "\"SKIP_TLS_VERIFY\" = true\n", Conf(std::nullopt, true)},
      {"long s folds to s", "\"\xC5\xBFkip_tls_verify\" = true\n", Conf(std::nullopt, true)},
      {"kelvin sign folds to k", "\"S\xE2\x84\xAAIP_TLS_VERIFY\" = false\n",
       Conf(std::nullopt, false)},
      {"dotless i does not fold to i", "\"sk\xC4\xB1p_tls_verify\" = 1\n", Conf()},
      {"after a byte-order mark", "\xEF\xBB\xBFvault_addr = 'a'\n", Conf("a")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto conf = Load(c.text);
    ASSERT_TRUE(conf) << conf.error().message();
    EXPECT_EQ(*conf, c.want);
  }
}

TEST_F(ContentTest, AcceptedToml) {
  struct Case {
    const char* label;
    std::string text;
    std::optional<std::string> addr;
  };
  // Where the unusual syntax stands before vault_addr, the address proves that parsing went on
  // past it. `\xe9` names the code point U+00E9, not a raw byte, so the value holds the two UTF-8
  // bytes C3 A9. A no-break space after a line-ending backslash is content and stays. The C++
  // literals are split before `b` because a hex escape takes in all hex digits that follow, and
  // `\xA0b` would be read as one number.
  const Case cases[] = {
      {"escape \\e", "vault_addr = \"\\e[0m\"\n", "\x1b[0m"},
      {"escape \\xHH", "vault_addr = \"\\x41\\x7e\\xe9\"\n", "A~\xC3\xA9"},
      {"times without seconds",
       "t = 07:32\nldt = 1979-05-27T07:32\nodt = 1979-05-27 07:32Z\nvault_addr = 'a'\n", "a"},
      {"inline table over lines, comments, trailing comma",
       "opts = {\n  a = 1, # first\n  b = [2,\n 3],\n}\nvault_addr = 'a'\n", "a"},
      {"line-ending backslash trims tab and space only",
       "vault_addr = \"\"\"a\\\n \t\xC2\xA0"
       "b\"\"\"\n",
       "a\xC2\xA0"
       "b"},
      {"plain TOML 1.0 still fine",
       "vault_addr = 'a'\nn = 0x1F\nf = 6.02e23\nd = 1979-05-27T07:32:00.5-07:00\nx = inf\n", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto conf = Load(c.text);
    ASSERT_TRUE(conf) << conf.error().message();
    EXPECT_EQ(conf->VaultAddr, c.addr);
  }
}

// Messages are compared in full, with position, wording and final newline, so a change in the
// parser's wording shows up here as well as a change in our own texts.
TEST_F(ContentTest, ParseErrorTexts) {
  const std::string p = "could not parse config: ";
  struct Case {
    const char* label;
    std::string text;
    std::string want;
  };
  // A wrong value is reported where the value starts: `skip_tls_verify = ` is 18 characters, hence
  // column 19. A field turned into a table is reported where its header or key starts. One field
  // in two spellings is our own check, but the same spelling twice is the parser's. Texts with a
  // NUL byte need an explicit length, or std::string would stop at it. The overlong number is
  // reported at column 45, just past its 23 digits from column 22. In the deep array, the 257th
  // bracket stands at 4 + 257 = 261.
  const Case cases[] = {
      // Type faults name the key as written.
      {"quoted boolean", "skip_tls_verify = \"true\"\n",
       p + "line 1, column 19: key \"skip_tls_verify\": expected a boolean, found a string\n"},
      {"number for a boolean", "\n\nskip_tls_verify = 1\n",
       p + "line 3, column 19: key \"skip_tls_verify\": expected a boolean, found an integer\n"},
      {"number for a text", "vault_addr = 8200\n",
       p + "line 1, column 14: key \"vault_addr\": expected a string, found an integer\n"},
      {"boolean for a text", "NAMESPACE = false\n",
       p + "line 1, column 13: key \"NAMESPACE\": expected a string, found a boolean\n"},
      {"date for a text", "vault_ca_cert = 1979-05-27\n",
       p + "line 1, column 17: key \"vault_ca_cert\": expected a string, found a date\n"},
      {"array for a text", "app_role_id = ['a']\n",
       p + "line 1, column 15: key \"app_role_id\": expected a string, found an array\n"},
      {"table header named like a field", "[vault_addr]\nx = 1\n",
       p + "line 1, column 1: key \"vault_addr\": expected a string, found a table\n"},
      {"dotted key under a field", "Vault_Addr.x = 'y'\n",
       p + "line 1, column 1: key \"Vault_Addr\": expected a string, found a table\n"},
      {"array of tables named like a field", "[[namespace]]\n",
       p + "line 1, column 1: key \"namespace\": expected a string, found an array of tables\n"},
      {"a secret of the wrong type shows no value", "app_role_secret_id = 1234\n",
       p + "line 1, column 22: key \"app_role_secret_id\": expected a string, found an "
           "integer\n"},
      // Two spellings of one field.
      {"same field in two letter cases", "vault_addr = 'a'\nVAULT_ADDR = 'b'\n",
       p + "line 2, column 1: key \"VAULT_ADDR\" duplicates key \"vault_addr\" from line 1\n"},
      {"first fault in file order wins", "VAULT_ADDR = 1\nvault_addr = 'b'\n",
       p + "line 1, column 14: key \"VAULT_ADDR\": expected a string, found an integer\n"},
      // Syntax faults, wherever they are.
      {"key given twice", "app_role_id = 'a'\napp_role_id = 'a'\n",
       p + "line 2, column 15: error while parsing key-value pair: cannot redefine existing "
           "string 'app_role_id'\n"},
      {"fault in an ignored table", "vault_addr = 'a'\n[other]\nx = \n",
       p + "line 3, column 5: error while parsing key-value pair: expected value, saw '\\n'\n"},
      {"NUL byte", std::string("vault_addr = 'a'\n\0", 18),
       p + "line 2, column 1: error while parsing root table: expected keys, tables, whitespace "
           "or comments, saw '\\u0000'\n"},
      {"invalid UTF-8", "vault_addr = 'caf\xE9'\n",
       p + "line 1, column 17: encountered invalid utf-8 sequence\n"},
      {"UTF-16 with byte-order mark", std::string("\xFF\xFEv\0=\0'\0a\0'\0", 12),
       p + "line 1, column 1: encountered invalid utf-8 sequence\n"},
      {"UTF-16 without byte-order mark", std::string("v\0=\0'\0a\0'\0", 10),
       p + "line 1, column 2: error while parsing key-value pair: expected '=', saw '\\u0000'\n"},
      {"control character in a string", "vault_addr = 'a\x01'\n",
       p + "line 1, column 16: error while parsing literal string: control characters other "
           "than TAB (U+0009) are explicitly prohibited\n"},
      {"non-ASCII bare key", "vault_addr = 'a'\n\xC3\xA9t\xC3\xA9 = 1\n",
       p + "line 2, column 1: error while parsing root table: expected keys, tables, "
           "whitespace or comments, saw '\xC3\xA9'\n"},
      {"accented letter after a value", "x = 1\xC3\xA9\n",
       p + "line 1, column 6: error while parsing decimal integer: expected digit, saw "
           "'\xC3\xA9'\n"},
      {"no-break space is no whitespace", "\xC2\xA0x = 1\n",
       p + "line 1, column 1: error while parsing root table: expected keys, tables, "
           "whitespace or comments, saw '\xC2\xA0'\n"},
      {"date-time with a letter for the hour", "t = 1979-05-27Tx7:32Z\n",
       p + "line 1, column 16: error while parsing time: expected 2-digit hour, saw 'x'\n"},
      {"plus in a bare key", "a+b = 1\n",
       p + "line 1, column 2: error while parsing key-value pair: expected '=', saw '+'\n"},
      {"hexadecimal float", "x = 0x1.8p1\n",
       p + "line 1, column 5: error while parsing hexadecimal floating-point: hexadecimal "
           "floating-point values are not supported in TOML 1.0.0 and earlier\n"},
      {"byte-order mark after the start", "a = 1\n\xEF\xBB\xBF\n",
       p + "line 2, column 1: error while parsing root table: expected keys, tables, "
           "whitespace or comments, saw '\xEF\xBB\xBF'\n"},
      // Literals the parser cannot convert are left out: the value may be a secret.
      {"unquoted overlong number", "app_role_secret_id = 98765432109876543210987\n",
       p + "line 1, column 45: error while parsing decimal integer: the number is not "
           "representable in 64 bits\n"},
      {"deep array", "x = " + std::string(100000, '['),
       p + "line 1, column 261: error while parsing value: exceeded maximum nested value "
           "depth of 256 (TOML_MAX_NESTED_VALUES)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto conf = Load(c.text);
    // Fatal, because the next line reads the error; a text that is wrongly accepted therefore ends
    // the table, and later cases do not run.
    ASSERT_FALSE(conf);
    EXPECT_EQ(conf.error().message(), c.want);
  }
}

// Checks both sides of the limit of 512 levels. Input far beyond it must come back as an ordinary
// error, since work that recurses once per level could run out of stack.
TEST_F(ContentTest, DeeplyNestedKeysAreRefusedNotCrashed) {
  std::string deep = "a";
  for (int i = 0; i < 200000; ++i) deep += ".a";
  // The key has 200001 one-letter parts. Part n starts at column 2n - 1 with its dot one column
  // before, so the dot in front of part 513, the first one too many, is at column 1024.
  auto conf = Load("vault_addr = 'x'\n" + deep + " = 1\n");
  ASSERT_FALSE(conf);
  EXPECT_EQ(conf.error().message(),
            "could not parse config: line 2, column 1024: keys nested deeper than 512 levels\n");

  // The header has 510 parts, one from the start value and 509 from the loop. `b` and the `c`
  // inside its inline table bring the depth to exactly 512, which must still load, with vault_addr
  // read as usual.
  std::string header = "[a";
  for (int i = 1; i < 510; ++i) header += ".a";
  auto at_limit = Load("vault_addr = 'x'\n" + header + "]\nb = { c = 1 }\n");
  ASSERT_TRUE(at_limit) << at_limit.error().message();
  EXPECT_EQ(at_limit->VaultAddr, "x");
}

}  // namespace
}  // namespace diskwarden::config
