/*
 * Turns the program's words into calls of the commands and holds the usage text. RunLuks chooses
 * by the first word; enroll and status go through parsers of their own because they take options,
 * while the others need an exact number of words. A line that does not parse ends here with
 * kRefused or through ctx.Fail, before any command runs.
 */
#include "luks/commands.h"

namespace diskwarden::luks {
namespace {

// Goes to standard error with a failing status; an explicit request for help prints the same text
// on standard output and returns kDone.
int Usage(const Context& ctx) {
  ctx.err << UsageText() << std::flush;
  return kRefused;
}

int RunEnroll(const Context& ctx, const std::vector<std::string>& args) {
  EnrollOptions options;
  // An alias, so what the loop stores lands in `options`.
  std::optional<std::string>& key_file = options.key_file;
  std::vector<std::string> words;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--key-file") {
      if (i + 1 >= args.size()) return ctx.Fail("--key-file needs a FILE");
      // The next word is taken whatever it looks like, so "--key-file -" reaches Enroll as "-".
      key_file = args[++i];
    } else if (arg.rfind("--key-file=", 0) == 0) {
      // 11 is the length of "--key-file=": "--key-file=/r" gives "/r".
      key_file = arg.substr(11);
    } else if (arg == "--adopt") {
      options.adopt = true;
    } else if (arg == "--root" || arg == "--data") {
      // When both are given, the last one wins.
      options.form = arg == "--root" ? CrypttabForm::kRoot : CrypttabForm::kData;
    } else if (arg.size() >= 2 && arg[0] == '-') {
      // Reported at once, so a bad option is named even when the number of words is wrong too. A
      // lone "-" is too short for this branch and counts as a word.
      return ctx.Fail("unknown option " + arg);
    } else {
      words.push_back(arg);
    }
  }
  if (words.size() != 2) return Usage(ctx);
  return Enroll(ctx, words[0], words[1], options);
}

int RunStatus(const Context& ctx, const std::vector<std::string>& args) {
  StatusOptions options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") {
      options.json = true;
    } else if (args[i] == "--textfile") {
      if (i + 1 >= args.size()) return ctx.Fail("--textfile needs a FILE");
      options.textfile = args[++i];
    } else if (args[i].size() >= 2 && args[i][0] == '-') {
      return ctx.Fail("unknown option " + args[i]);
    } else {
      // No device is needed: an empty list leaves ShowStatus with the crypttab volumes.
      options.devices.push_back(args[i]);
    }
  }
  return ShowStatus(ctx, options);
}

}  // namespace

std::string UsageText() {
  return R"(Usage: diskwarden-luks enroll DEVICE KEYNAME [--key-file FILE] [--adopt] [--root|--data]
       diskwarden-luks rekey DEVICE KEYNAME
       diskwarden-luks update DEVICE KEYNAME
       diskwarden-luks check DEVICE KEYNAME
       diskwarden-luks update --all
       diskwarden-luks status [--json] [--textfile FILE] [DEVICE...]

  enroll  add the server's key KEYNAME to a new key slot of DEVICE (creating the key on the
          server when it does not exist), authorised by an existing passphrase asked on the
          terminal or read from FILE ('-' is standard input), which is checked first;
          --adopt takes a key that exists but does not open DEVICE (another machine's?);
          --root or --data chooses the crypttab line printed (default: --root when the
          running system's root file system is on DEVICE)
  rekey   rotate KEYNAME on the server and move DEVICE from the old key to the new one
  update  move DEVICE to the server's latest version of KEYNAME (after a rotation there),
          without rotating
  check   exit 0 when the server's latest key opens DEVICE, 4 when an older version does, 1
          when no version the server exports does, 2 when the key could not be fetched
  update --all
          update every crypttab volume carrying a diskwarden token to its key's latest
          version, never prompting; the worst exit status
  status  one line per crypttab volume carrying a diskwarden token and per DEVICE: its key,
          token version, the server's latest, the slots, its state (current, behind,
          unopenable, unknown); --json: a JSON object a line; --textfile: also node-exporter
          metrics in FILE. Exit 1 when any is unopenable (or FILE cannot be written), else 2
          when any is unknown, else 4 when any is behind, else 0

Exit status: 0 done, 1 refused or failed with nothing changed, 3 failed part-way (the
message says how to finish). See diskwarden-luks(8).
)";
}

int RunLuks(const Context& ctx, const std::vector<std::string>& args) {
  if (args.empty()) return Usage(ctx);
  const std::string& command = args[0];
  if (command == "enroll") return RunEnroll(ctx, args);
  if (command == "status") return RunStatus(ctx, args);
  // Must come before the general update below, whose count of three words would answer "update
  // --all" with the usage text.
  if (command == "update" && args.size() == 2 && args[1] == "--all") return UpdateAll(ctx);
  if (command == "rekey" || command == "check" || command == "update") {
    // Three words: the command, DEVICE and KEYNAME.
    if (args.size() != 3) return Usage(ctx);
    if (command == "update") return Update(ctx, args[1], args[2]);
    return command == "rekey" ? Rekey(ctx, args[1], args[2]) : Check(ctx, args[1], args[2]);
  }
  if (command == "-h" || command == "--help" || command == "help") {
    ctx.out << UsageText() << std::flush;
    return kDone;
  }
  ctx.Say("unknown command '" + command + "'");
  return Usage(ctx);
}

}  // namespace diskwarden::luks
