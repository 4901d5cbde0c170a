#include "Cli.h"

#include <cstdio>

#include "softtoken/admin/StoreAdmin.h"
#include "tools/common/Words.h"

namespace kavotoken {

namespace {

const char kProgramSummary[] =
    "Creates and describes soft token stores, adds and removes slots, sets token\n"
    "figures, initialises tokens and plugs them in and out while applications run.\n";

const char kPinNote[] =
    "PINs are read from the terminal without echo, or one a line from standard\n"
    "input; in both forms each PIN is given twice (the PIN, then its repeat); never\n"
    "from the command line.\n";

const char kProgramNotes[] =
    "Exit status:\n"
    "  0  success\n"
    "  1  the command failed; one line on standard error says what failed, in words,\n"
    "     with the PKCS#11 result code and its name\n"
    "  2  usage error (unknown command, missing or bad argument); nothing was changed\n"
    "\nThe store:\n"
    "  The directory of -d DIR, else $KAVO_SOFTTOKEN_DIR, else the per-user one,\n"
    "  $XDG_DATA_HOME/kavocsp11 (when XDG_DATA_HOME is an absolute path), else\n"
    "  ~/.local/share/kavocsp11 (on Windows %LOCALAPPDATA%\\kavocsp11); the store is\n"
    "  the file softtoken.db there. The module makes the per-user store on first use;\n"
    "  another directory it takes only as an absolute path that exists, so\n"
    "  kavotoken create makes the store there first.\n"
    "\nEnvironment:\n"
    "  KAVO_SOFTTOKEN_DIR  the store directory of the soft token module, and of\n"
    "                      kavotoken without -d: an absolute path (a relative one is\n"
    "                      refused)\n"
    "  KAVOKEY_MODULE      the module the kavokey library loads (see kavokey --help)\n"
    "\nOutput of show --json (one document on standard output, the keys as below):\n"
    "  store        the store's file\n"
    "  slots        [{\"id\", \"removable\", \"present\", \"description\", \"token\"}]\n"
    "  token        {\"initialised\", \"label\", \"serial\", \"hardware\", \"user_pin_set\",\n"
    "               \"user_pin_failures\", \"so_pin_set\", \"so_pin_failures\",\n"
    "               \"pin_retries\", \"objects\", \"private_objects\"}\n"
    "  Labels are written as kavokey writes them: UTF-8 as it is, each byte that is\n"
    "  no part of valid UTF-8 as \\u00XX.\n";

// The left column of the options list.
const int kOptionWidth = 14;

// "add-slot ID [--fixed] [--absent] [--description TEXT]".
std::string CommandLine(const VerbDef &verb) {
    std::string text = verb.name;
    if (*verb.operands) text += std::string(" ") + verb.operands;
    for (const OptionDef &def : OptionTable()) {
        if (def.bit != 0 && (def.bit & verb.options) != 0)
            text += " [" + kavotools::OptionUsage(def) + "]";
    }
    return text;
}

void PrintUsage(FILE *out) {
    std::fprintf(out,
                 "usage: kavotoken [-d DIR] COMMAND [ARGS]\n"
                 "       kavotoken help COMMAND | COMMAND --help | --help | --version\n\n%s"
                 "\nCommands:\n",
                 kProgramSummary);
    for (const VerbDef &verb : VerbTable())
        std::fprintf(out, "  %s\n    %s\n", CommandLine(verb).c_str(), verb.summary);
    std::fprintf(out, "\n%s\nOptions (anywhere on the line, as --opt=value or --opt value):\n",
                 kPinNote);
    for (const OptionDef &def : OptionTable()) {
        if (def.bit == 0) kavotools::PrintOptionHelp(out, def, kOptionWidth);
    }
    std::fprintf(out, "\n%s", kProgramNotes);
}

void PrintCommandHelp(const VerbDef &verb) {
    std::printf("usage: kavotoken [-d DIR] %s\n    %s\n", CommandLine(verb).c_str(), verb.summary);
}

const VerbDef *FindCommand(const std::string &name) {
    return kavotools::FindVerb(VerbTable(), name);
}

// The command word as the user meant it, for the prefix of a usage error
// found while parsing: the first word that is no option nor the value of
// one of the options every command takes (--dir).
std::string CommandWord(const std::vector<std::string> &line) {
    auto takesNextWord = [](const std::string &word) {
        for (const OptionDef &def : OptionTable()) {
            if (def.bit != 0 || def.valueName == nullptr) continue;
            if (word == std::string("--") + def.longName ||
                (def.shortName != 0 && word == std::string("-") + def.shortName))
                return true;
        }
        return false;
    };
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == "--") return i + 1 < line.size() ? line[i + 1] : "";
        if (takesNextWord(line[i])) {
            ++i;
        } else if (line[i].empty() || line[i][0] != '-') {
            return FindCommand(line[i]) != nullptr ? line[i] : "";
        }
    }
    return "";
}

// The command that takes an option, for the message when another is given
// it.
const VerbDef *OwnerOf(const OptionDef &def) {
    for (const VerbDef &verb : VerbTable()) {
        if ((verb.options & def.bit) != 0) return &verb;
    }
    return nullptr;
}

std::string OperandError(const VerbDef &verb, const std::vector<std::string> &operands) {
    if (operands.size() > verb.maxOperands)
        return "unexpected '" + operands[verb.maxOperands] + "'";
    return std::string("give ") + verb.operands;
}

const int kGoOn = -1;

// Checks the options and operands of a command: kGoOn when it may run,
// otherwise the exit code after the usage line. given: the options of the
// line, in order.
int Prepare(const VerbDef &verb, const std::vector<const OptionDef *> &given, Args &args,
            const Reporter &report) {
    for (const OptionDef *def : given) {
        if (kavotools::Takes(*def, verb.options)) continue;
        const VerbDef *owner = OwnerOf(*def);
        return report.Usage(std::string("--") + def->longName + " belongs to '" +
                            (owner ? owner->name : "") + "'");
    }
    const std::vector<std::string> &operands = args.operands;
    if (verb.traits & kSlotFirst) {
        if (operands.empty()) return report.Usage("give the slot ID");
        if (!ParseUlong(operands[0], args.slot))
            return report.Usage("bad slot ID '" + operands[0] + "'");
    }
    std::string error;
    if (verb.check && !verb.check(args, error)) return report.Usage(error);
    if (operands.size() < verb.minOperands || operands.size() > verb.maxOperands)
        return report.Usage(OperandError(verb, operands));
    return kGoOn;
}

}  // namespace

int Main(const std::vector<std::string> &line) {
    Args args;
    std::vector<const OptionDef *> given;
    std::string error;
    if (!ParseOptions(line, args, given, error)) return Reporter(CommandWord(line)).Usage(error);
    if (args.version) {
        std::printf("kavotoken %s\n", KAVOTOKEN_VERSION);
        return kExitOk;
    }
    std::vector<std::string> &words = args.operands;
    const Reporter top("");
    // "help", "help COMMAND", "--help", "COMMAND --help".
    if (args.help || (!words.empty() && words[0] == "help")) {
        const size_t at = !words.empty() && words[0] == "help" ? 1 : 0;
        if (words.size() <= at) {
            PrintUsage(stdout);
            return kExitOk;
        }
        const VerbDef *verb = FindCommand(words[at]);
        if (verb == nullptr) return top.Usage("no command '" + words[at] + "'");
        PrintCommandHelp(*verb);
        return kExitOk;
    }
    if (words.empty()) return top.Usage("no command given");
    const VerbDef *verb = FindCommand(words[0]);
    if (verb == nullptr) return top.Usage("unknown command '" + words[0] + "'");
    words.erase(words.begin());
    // The store the module uses is named by KAVO_SOFTTOKEN_DIR, which it
    // takes only as an absolute path: one the module refuses is refused
    // here too rather than read from this directory.
    const bool fromOption = !args.dir.empty();
    const std::string setting = kavotools::StoreDirSetting();
    const char *origin = fromOption         ? "--dir"
                         : !setting.empty() ? "KAVO_SOFTTOKEN_DIR"
                                            : "the per-user store directory";
    if (!fromOption && !setting.empty() && !kavotools::IsAbsolutePath(setting))
        return Reporter(verb->name).Usage(kavotools::StoreDirProblem(setting, origin));
    args.dir = kst::StoreAdmin(args.dir).Dir();
    const Reporter report(verb->name, args.dir, origin);
    const int rc = Prepare(*verb, given, args, report);
    if (rc != kGoOn) return rc;
    return verb->run(args, report);
}

}  // namespace kavotoken
