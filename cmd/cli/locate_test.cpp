/*
 * Tests how words lead to a command, how a command's use line is put together and what is
 * suggested for an unknown word. The locate and use-line tests work on the small Tree below, whose
 * run actions do nothing, since only the search and the texts matter. The suggestion tests check
 * the edit distance by itself and then the choice and order of names on a root of their own.
 */
#include "cmd/cli/locate.h"

#include <gtest/gtest.h>

#include "cmd/cli/suggest.h"

namespace diskwarden::cli {
namespace {

// root ─ get-key (-n text, -v on/off), group (no run action, alias "g") ─ leaf
struct Tree {
  Tree() {
    root = Command::Make({.use = "tool"});
    get_key = &root->AddChild(Command::Make({.use = "get-key", .run = run}));
    get_key->flags().DefineText("name", "n", "", "");
    get_key->flags().DefineOnOff("verbose", "v", false, "");
    group = &root->AddChild(Command::Make({.use = "group", .aliases = {"g"}}));
    leaf = &group->AddChild(Command::Make({.use = "leaf [word]", .run = run}));
  }
  static Status run(RunContext&, const std::vector<std::string>&) { return {}; }
  std::unique_ptr<Command> root;
  // Borrowed from the tree that root owns, so they are valid only as long as root is.
  Command* get_key;
  Command* group;
  Command* leaf;
};

TEST(LocateTest, CommandWords) {
  struct Case {
    const char* label;
    std::vector<std::string> words;
    std::vector<std::string> command_words;
  };
  // In the first case -x is unknown to get-key and takes a, which leaves b and c. In the second
  // only one word follows --x, so the scan ends with nothing found.
  const std::vector<Case> cases = {
      {"a flag takes the next word", {"-x", "a", "b", "c"}, {"b", "c"}},
      {"scan ends when one word follows a flag", {"--x", "a"}, {}},
      {"flag with = takes nothing", {"--x=1", "a"}, {"a"}},
      {"group of short names takes nothing", {"-xy", "a"}, {"a"}},
      {"-- ends the scan", {"a", "--", "b"}, {"a"}},
      {"empty word and dash passed over", {"", "-", "a"}, {"a"}},
      {"known on/off flag stands alone", {"-v", "a"}, {"a"}},
      {"known on/off long flag stands alone", {"--verbose", "a"}, {"a"}},
      {"known text flag takes the next word", {"-n", "a", "b"}, {"b"}},
  };
  Tree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Scans as get-key, because -n and -v are defined there and not on the root.
    EXPECT_EQ(CommandWords(*tree.get_key, c.words), c.command_words);
  }
}

TEST(LocateTest, Locate) {
  struct Case {
    const char* label;
    std::vector<std::string> words;
    std::string path;
    std::vector<std::string> left;
  };
  // With "-n x get-key y" the root does not know -n, so it takes x as its value and finds get-key.
  // Only get-key is removed; the flag, its value and y stay in order for the later parse.
  const std::vector<Case> cases = {
      {"no words", {}, "tool", {}},
      {"flags before the command", {"-n", "x", "get-key", "y"}, "tool get-key", {"-n", "x", "y"}},
      {"only the first equal word is taken", {"get-key", "get-key"}, "tool get-key", {"get-key"}},
      {"a flag value equal to the name stays",
       {"-n", "get-key", "get-key", "z"},
       "tool get-key",
       {"-n", "get-key", "z"}},
      {"alias then child", {"g", "leaf", "w"}, "tool group leaf", {"w"}},
      {"group keeps a word that names no child", {"group", "nosuch"}, "tool group", {"nosuch"}},
      {"a leaf takes any words", {"get-key", "a", "b"}, "tool get-key", {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Tree tree;
    Result<Located> got = Locate(*tree.root, c.words);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->command->CommandPath(), c.path);
    EXPECT_EQ(got->words, c.left);
  }
}

TEST(CommandTest, UseLine) {
  Tree tree;
  EXPECT_EQ(tree.leaf->UseLine(), "tool group leaf [word]");
  // A hidden flag alone must not bring "[flags]" into the use line; the visible y below does.
  tree.leaf->flags().DefineText("x", "", "", "").hidden = true;
  EXPECT_EQ(tree.leaf->UseLine(), "tool group leaf [word]");
  tree.leaf->flags().DefineText("y", "", "", "");
  EXPECT_EQ(tree.leaf->UseLine(), "tool group leaf [word] [flags]");
  // A use text that already holds "[flags]" keeps it where it stands and gets no second one.
  tree.leaf->options().use = "leaf [flags] [word]";
  EXPECT_EQ(tree.leaf->UseLine(), "tool group leaf [flags] [word]");
  tree.leaf->options().use = "leaf";
  // The visible flag y is still defined, so it is this option that keeps "[flags]" away.
  tree.leaf->options().disable_flags_in_use_line = true;
  EXPECT_EQ(tree.leaf->UseLine(), "tool group leaf");
}

TEST(LocateTest, UnknownCommandOnlyAtARootWithoutArgumentRule) {
  Tree tree;
  // -x takes 1, which leaves Group as the first command word. Children are matched with case, so
  // it is unknown, but suggestions compare in lower case and find group at distance 0.
  EXPECT_EQ(Locate(*tree.root, {"-x", "1", "Group"}).error().message(),
            "unknown command \"Group\" for \"tool\"\n\nDid you mean this?\n\tgroup\n");
  // With an argument rule set, the same word no longer fails here and stays among the words left.
  tree.root->options().args = ArgRule::NoArgs();
  EXPECT_TRUE(Locate(*tree.root, {"Group"}).ok());
}

TEST(SuggestTest, EditDistance) {
  struct Case {
    const char* a;
    const char* b;
    size_t distance;
  };
  // Swapping ab to ba costs 2, as a swap is not a single edit. The two bytes \xc3\xa9 against e
  // need one replacement and one deletion.
  for (const Case& c :
       {Case{"", "", 0}, Case{"", "abc", 3}, Case{"get-ky", "get-key", 1},
        Case{"kitten", "sitting", 3}, Case{"ab", "ba", 2}, Case{"\xc3\xa9", "e", 2}}) {
    SCOPED_TRACE(std::string(c.a) + "/" + c.b);
    EXPECT_EQ(EditDistance(c.a, c.b), c.distance);
    EXPECT_EQ(EditDistance(c.b, c.a), c.distance);
  }
}

TEST(SuggestTest, FollowsTheChildListWhichDisplaySortsOnce) {
  auto root = Command::Make({.use = "tool"});
  auto run = [](RunContext&, const std::vector<std::string>&) { return Status(); };
  for (const char* use : {"tab", "taa", "tac"})
    root->AddChild(Command::Make({.use = use, .run = run}));
  root->AddChild(Command::Make({.use = "tad", .run = run, .hidden = true}));
  root->AddChild(Command::Make({.use = "tae"}));  // neither runnable nor with children

  // Names come in the order they were added; the hidden tad and tae, which has no run action, are
  // left out.
  EXPECT_EQ(Suggestions(*root, "TA"), (std::vector<std::string>{"tab", "taa", "tac"}));
  // Called for its side effect: it sorts the stored child list, so the next suggestions come in
  // name order.
  root->SortedChildren();
  EXPECT_EQ(Suggestions(*root, "ta"), (std::vector<std::string>{"taa", "tab", "tac"}));
  // Three replacements away from each name, one more than the limit allows.
  EXPECT_EQ(Suggestions(*root, "xyz"), std::vector<std::string>{});
  EXPECT_EQ(SuggestionText(*root, "xyz"), "");
}

}  // namespace
}  // namespace diskwarden::cli
