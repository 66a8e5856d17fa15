/*
 * Checks the scripts as text, without starting a shell: the pieces that they must have in common,
 * the placeholder filling by itself, and the PowerShell script against a stored copy. One table of
 * shells drives the common test, with both request words.
 */
#include "cmd/cli/completion_script.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "tests/support/temp_dir.h"

namespace diskwarden::cli {
namespace {

struct Shell {
  const char* name;
  std::string (*script)(std::string_view, std::string_view);
};
const Shell kShells[] = {{"bash", BashCompletionScript},
                         {"zsh", ZshCompletionScript},
                         {"fish", FishCompletionScript},
                         {"powershell", PowerShellCompletionScript}};

// What every script must carry whatever its shell: the program's name, the request command,
// the hint marker and the debug file, and no placeholder left unfilled.
TEST(CompletionScriptTest, EveryScriptCarriesTheContract) {
  for (const Shell& shell : kShells) {
    for (std::string_view request : {"__complete", "__completeNoDesc"}) {
      SCOPED_TRACE(std::string(shell.name) + " " + std::string(request));
      const std::string script = shell.script("diskwarden", request);
      EXPECT_NE(script.find(request), std::string::npos);
      // "__complete" is also the start of "__completeNoDesc", so the search above would succeed
      // with the wrong command in place; this rules that out.
      if (request == "__complete") {
        EXPECT_EQ(script.find("__completeNoDesc"), std::string::npos);
      }
      EXPECT_NE(script.find("_activeHelp_ "), std::string::npos);
      EXPECT_NE(script.find("BASH_COMP_DEBUG_FILE"), std::string::npos);
      EXPECT_NE(script.find("__diskwarden_debug"), std::string::npos);
      // A placeholder has only capitals and "_" between its "@" signs, so a shell's own "@", as in
      // "${a[@]}", is not reported.
      EXPECT_FALSE(std::regex_search(script, std::regex("@[A-Z_]+@")));
      EXPECT_TRUE(script.ends_with("\n"));
    }
  }
}

TEST(CompletionScriptTest, FillScript) {
  // NAME keeps the "-" and "." of the program's name, while IDENT and the variable name turn them
  // into "_".
  EXPECT_EQ(FillScript("@NAME@ @IDENT@ @REQUEST@ $@ACTIVE_HELP@ $@GENERAL_ACTIVE_HELP@",
                       "dw-tool.x", "__complete"),
            "dw-tool.x dw_tool_x __complete $DW_TOOL_X_ACTIVE_HELP $COMMAND_LINE_ACTIVE_HELP");
  // The blank, "$", "(" and ")" become one "_" each, hence "my_tool__x_". The unknown key "x" and
  // the single "@" at the end are copied as they stand.
  EXPECT_EQ(FillScript("${a[@]} @x@ @NAME@ @", "my tool$(x)", "r"), "${a[@]} @x@ my_tool__x_ @")
      << "the shell's own @ stays; a name is never shell syntax";
}

std::string ReadSource(const std::string& relative) {
  // Without DW_SOURCE_DIR the path is taken from the current directory, so the test then has to be
  // started at the root of the source tree.
  const char* root = std::getenv("DW_SOURCE_DIR");
  return test::ReadWholeFile(std::string(root == nullptr ? "." : root) + "/" + relative);
}

// No PowerShell here to run it: its script is checked as text. The golden copy is reviewed
// by hand whenever the script changes.
TEST(CompletionScriptTest, PowerShellScript) {
  const std::string script = PowerShellCompletionScript("diskwarden", "__complete");
  EXPECT_EQ(script, ReadSource("cmd/cli/testdata/diskwarden_completion.ps1"));
  // The six "-band" pieces cover the directive bits 1 to 32. Pieces such as "@requestArgs" also
  // show that PowerShell's own "@" comes through the filling unchanged.
  for (const char* piece :
       {"Register-ArgumentCompleter -CommandName 'diskwarden' -Native", "@('__complete')",
        "& $program @requestArgs 2>$null", "$directive -band 1", "$directive -band 2",
        "$directive -band 4", "$directive -band 8", "$directive -band 16", "$directive -band 32",
        "$env:DISKWARDEN_ACTIVE_HELP -ne '0'", "$env:COMMAND_LINE_ACTIVE_HELP -ne '0'"}) {
    EXPECT_NE(script.find(piece), std::string::npos) << piece;
  }
  EXPECT_EQ(script.find("Invoke-Expression $"), std::string::npos) << "nothing typed is run";
}

}  // namespace
}  // namespace diskwarden::cli
