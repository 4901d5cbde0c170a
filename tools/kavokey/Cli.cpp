#include "Cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kavokey {

namespace {

const char kProgramSummary[] =
    "Drives the kavokey token-access library from a shell: opens tokens, logs in,\n"
    "manages PINs, imports certificates and keys, runs the token's ciphers, keeps\n"
    "data files on the token and reports its parameters.\n";

const char kProgramNotes[] =
    "Exit status:\n"
    "  0  success\n"
    "  1  the operation failed; one line on standard error says what failed, in\n"
    "     words, with the result code and its name: 'kavokey VERB: ... (0x..., NAME)'\n"
    "  2  usage error (unknown verb or option, missing or bad value, missing file);\n"
    "     nothing was done: no token was opened and no PIN asked\n"
    "\n"
    "Logging in:\n"
    "  A login lasts as long as one kavokey process. Run the verbs that need it\n"
    "  after 'kavokey login --'; otherwise the library shows its PIN dialog when a\n"
#ifdef _WIN32
    "  verb needs a login (a window on the desktop of the kavokey process).\n"
#else
    "  verb needs a login (with a display; without one the verb fails and says so).\n"
#endif
    "  With several tokens present and no --label or --index, the library's token\n"
    "  dialog asks which; the verbs after a login work on the login's token.\n"
    "  PINs and passwords are typed at the terminal without echo, or read one a line\n"
    "  from standard input with --stdin; never from the command line. Both forms take\n"
    "  the same entries in the same order: each PIN the token holds once, each new\n"
    "  PIN twice (the PIN, then its repeat). With --stdin, a repeat that differs, an\n"
    "  empty PIN or lines left over are refused before the token is asked. One\n"
    "  --stdin on a login serves every verb after its '--', in order. After a wrong\n"
    "  PIN kavokey warns with what the token reports of the tries left.\n"
    "\n"
    "Environment:\n"
#ifdef _WIN32
    // Windows has no display variables; the module is found by the DLL
    // search order and the store lives in the user's local application data.
    "  KAVOKEY_MODULE      the token module's full path; without it the library\n"
    "                      loads kavocsp11_mp.dll from the directory of the\n"
    "                      program (kavokey.exe) first, then from the system\n"
    "                      directories, the current directory and PATH. A\n"
    "                      standard PKCS#11 module lacks the maker's auxiliary\n"
    "                      list: name the bridge, kavobridge.dll, here\n"
    "  KAVOBRIDGE_TARGET   with the bridge: the standard module it drives\n"
    "  KAVO_SOFTTOKEN_DIR  the soft token's store directory: an absolute path to\n"
    "                      an existing directory; by default\n"
    "                      %LOCALAPPDATA%\\kavocsp11, one store per user\n"
#else
    "  KAVOKEY_MODULE            the full path of the token module the library loads\n"
    "                            instead of the maker's libkavocsp11_mp.so (read once,\n"
    "                            as the library is loaded). A standard PKCS#11 module\n"
    "                            (OpenSC, SoftHSM2, a vendor's) lacks the maker's\n"
    "                            auxiliary list: name the bridge, libkavobridge.so, here\n"
    "  KAVOBRIDGE_TARGET         with the bridge: the standard module it drives (default\n"
    "                            on Linux: p11-kit's proxy, every registered module)\n"
    "  KAVO_SOFTTOKEN_DIR        the soft token module's store directory: an absolute\n"
    "                            path to an existing directory (kavotoken create makes a\n"
    "                            store); unset, the per-user one (see kavotoken --help)\n"
    "  DISPLAY, WAYLAND_DISPLAY  the display of the library's PIN and token dialogs\n"
#endif
    "A module that cannot be loaded is named in the failure with the loader's own\n"
    "words; docs/troubleshooting.md has more.\n"
    "\n"
    "Output of --json (one document on standard output, the keys as below):\n"
    "  cards        {\"count\", \"tokens\": [{\"index\", \"slot\", \"label\"}]}\n"
    "  files        {\"count\", \"private_listed\" (false without the user's login),\n"
    "               \"files\": [{\"name\", \"type\": \"public\" or \"private\", \"size\"}]}\n"
    "  params       {\"label\", \"serial\", \"manufacturer\", \"hardware_version\" as texts;\n"
    "               \"free_memory\", \"certificates\", \"record_byte_2\", \"record_byte_3\",\n"
    "               \"total_public_memory\", \"free_public_memory\",\n"
    "               \"total_private_memory\", \"free_private_memory\", \"free_rsa_pairs\" as\n"
    "               numbers (null: the token cannot tell, or the library could not\n"
    "               answer); \"user_pin\" and \"so_pin\": {\"count_low\", \"final_try\",\n"
    "               \"locked\"} when the token reports them; \"errors\": {key: {\"code\",\n"
    "               \"name\"}} for the answers the library could not give, and\n"
    "               \"failed_queries\", their number}\n"
    "  login-state  {\"user_logged_in\"}\n"
    "  Labels and names are written as the token holds them: UTF-8 as it is, each\n"
    "  byte that is no part of valid UTF-8 (and each control character) as \\u00XX.\n";

std::string OptionSynopsis(unsigned mask) {
    std::string text;
    if (mask & kOptCard) text += " [-l LABEL | -n N]";
    for (const OptionDef &def : OptionTable()) {
        if (def.bit == 0 || def.bit == kOptCard || (def.bit & mask) == 0) continue;
        const bool required = def.bit == kOptIn && (mask & kOptInRequired);
        const std::string item = kavotools::OptionUsage(def);
        text += required ? " " + item : " [" + item + "]";
    }
    return text;
}

std::string Synopsis(const VerbDef &verb) {
    std::string text = std::string("kavokey ") + verb.name + OptionSynopsis(verb.options);
    if (*verb.operands) text += std::string(" ") + verb.operands;
    return text;
}

// The left column of the options lists.
const int kOptionWidth = 20;

void PrintOptions(FILE *out, unsigned mask) {
    for (const OptionDef &def : OptionTable()) {
        if (kavotools::Takes(def, mask)) kavotools::PrintOptionHelp(out, def, kOptionWidth);
    }
}

void VerbHelp(FILE *out, const VerbDef &verb) {
    std::fprintf(out, "usage: %s\n\n%s.\n", Synopsis(verb).c_str(), verb.summary);
    if (verb.details) std::fprintf(out, "%s\n", verb.details);
    std::fprintf(out, "\nOptions:\n");
    PrintOptions(out, verb.options);
}

// --help lists the verbs; --help-all, for the man page, adds each verb's
// usage and details.
enum class HelpDepth { Summary, Everything };

void TopHelp(FILE *out, HelpDepth depth) {
    std::fprintf(out,
                 "usage: kavokey VERB [OPTIONS] [ARGS...]\n"
                 "       kavokey help VERB | VERB --help | --help | --version\n\n%s\n"
                 "Verbs:\n",
                 kProgramSummary);
    for (const VerbDef &verb : VerbTable())
        std::fprintf(out, "  %-14s %s\n", verb.name, verb.summary);
    std::fprintf(out, "\nOptions (each verb's --help says which it takes):\n");
    PrintOptions(out, kavotools::AllOptions(VerbTable()));
    // --version stands alone on the line, so it is no verb's option.
    kavotools::PrintOptionHelp(out, {0, "version", 0, nullptr, "show the version and exit"},
                               kOptionWidth);
    if (depth == HelpDepth::Everything) {
        std::fprintf(out, "\nVerbs in detail:\n");
        for (const VerbDef &verb : VerbTable()) {
            std::fprintf(out, "  %s\n         %s.\n", Synopsis(verb).c_str(), verb.summary);
            if (verb.details) {
                std::string details = verb.details;
                size_t start = 0;
                while (start < details.size()) {
                    size_t end = details.find('\n', start);
                    if (end == std::string::npos) end = details.size();
                    std::fprintf(out, "         %s\n", details.substr(start, end - start).c_str());
                    start = end + 1;
                }
            }
        }
    }
    std::fprintf(out, "\n%s", kProgramNotes);
}

// One verb's arguments split at "--": its own, then one list per chained
// verb.
std::vector<std::vector<std::string>> SplitChain(const std::vector<std::string> &argv) {
    std::vector<std::vector<std::string>> parts(1);
    for (const std::string &a : argv) {
        if (a == "--") {
            parts.emplace_back();
        } else {
            parts.back().push_back(a);
        }
    }
    return parts;
}

bool Readable(const std::string &path, std::string &error) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::fclose(f);
    return true;
}

// The output file can be made: it is opened for appending, and removed
// again when it was not there before, so that nothing is left behind.
bool Writable(const std::string &path, std::string &error) {
    FILE *existing = std::fopen(path.c_str(), "rb");
    if (existing != nullptr) std::fclose(existing);
    FILE *f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::fclose(f);
    if (existing == nullptr) std::remove(path.c_str());
    return true;
}

std::string OperandError(const VerbDef &verb, size_t given) {
    if (verb.maxOperands == 0) return "takes no operands";
    if (given > verb.maxOperands) return std::string("too many operands; expects ") + verb.operands;
    return std::string("expects ") + verb.operands;
}

const int kGoOn = -1;

// Where a verb stands on the line: first, or after a login's "--".
enum class Place { First, AfterLogin };

// Parses and checks a verb's arguments. kGoOn when the verb may run;
// otherwise the exit code, after the help or a usage line was printed.
// produced: the files that verbs before this one in a login's chain write;
// they need not exist yet.
int Prepare(const VerbDef &verb, const std::vector<std::string> &argv, Args &args, Place place,
            std::vector<std::string> *produced = nullptr) {
    auto madeEarlier = [produced](const std::string &path) {
        return produced != nullptr &&
               std::find(produced->begin(), produced->end(), path) != produced->end();
    };
    const Reporter report(verb.name);
    std::vector<std::vector<std::string>> parts;
    if (verb.traits & kChains) {
        parts = SplitChain(argv);
    } else {
        parts.push_back(argv);
    }
    std::string error;
    if (!ParseOptions(parts[0], verb.options, args, error)) return report.Usage(error);
    if (args.help) {
        VerbHelp(stdout, verb);
        return kExitOk;
    }
    if (args.operands.size() < verb.minOperands || args.operands.size() > verb.maxOperands)
        return report.Usage(OperandError(verb, args.operands.size()));
    if (verb.check && !verb.check(args, error)) return report.Usage(error);
    if ((verb.options & kOptInRequired) && args.in == "-")
        return report.Usage("give the input file with --in FILE");
    if ((verb.options & kOptIn) && args.in != "-" && !madeEarlier(args.in) &&
        !Readable(args.in, error))
        return report.Usage(error);
    if ((verb.options & kOptKeyFile) && !args.keyFile.empty() && args.keyFile != "-" &&
        !madeEarlier(args.keyFile) && !Readable(args.keyFile, error))
        return report.Usage(error);
    if ((verb.options & kOptOut) && args.out != "-" && !Writable(args.out, error))
        return report.Usage(error);
    if (place == Place::AfterLogin && (verb.traits & kChains))
        return report.Usage("cannot run after another login");
    std::vector<std::string> chainOutputs;
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].empty()) return report.Usage("'--' needs a verb after it");
        const VerbDef *next = FindVerb(parts[i][0]);
        if (next == nullptr) return report.Usage("unknown verb '" + parts[i][0] + "' after '--'");
        if (next->traits & kChains) return report.Usage("cannot run after another login");
        Args nextArgs;
        const int rc =
            Prepare(*next, std::vector<std::string>(parts[i].begin() + 1, parts[i].end()), nextArgs,
                    Place::AfterLogin, &chainOutputs);
        if (rc != kGoOn) return rc;
        if ((next->options & kOptOut) && nextArgs.out != "-") chainOutputs.push_back(nextArgs.out);
        args.chain.push_back(parts[i]);
    }
    return kGoOn;
}

int Complete(const std::vector<std::string> &argv) {
    if (argv.size() < 2) {
        for (const VerbDef &verb : VerbTable()) std::printf("%s\n", verb.name);
        std::printf("help\n");
        return kExitOk;
    }
    const VerbDef *verb = FindVerb(argv[1]);
    if (verb == nullptr) return kExitUsage;
    for (const OptionDef &def : OptionTable()) {
        if (kavotools::Takes(def, verb->options)) std::printf("--%s\n", def.longName);
    }
    return kExitOk;
}

}  // namespace

const char *Version() { return KAVOKEY_VERSION; }

const VerbDef *FindVerb(const std::string &name) { return kavotools::FindVerb(VerbTable(), name); }

int RunChain(const std::vector<std::vector<std::string>> &chain, const CardChoice &loginCard,
             bool pinsFromStdin) {
    for (const std::vector<std::string> &part : chain) {
        const VerbDef *verb = FindVerb(part[0]);
        Args args;
        int rc = verb ? Prepare(*verb, std::vector<std::string>(part.begin() + 1, part.end()), args,
                                Place::AfterLogin)
                      : kExitUsage;
        // The login is in force on the token it opened; with several
        // present, another would ask for a choice and a login again.
        if (rc == kGoOn && args.card.label.empty() && args.card.index < 0) args.card = loginCard;
        args.pinsFromStdin = args.pinsFromStdin || pinsFromStdin;
        args.chained = true;
        if (rc == kGoOn)
            rc = verb->run(
                args, Reporter(verb->name, std::vector<std::string>(part.begin() + 1, part.end())));
        std::fflush(stdout);
        if (rc != kExitOk) return rc;
    }
    return kExitOk;
}

int Main(const std::vector<std::string> &argv) {
    // A login lasts for one run of the program.
    SetLoginInForce(LoginInForce::Nobody);
    const Reporter top("");
    if (argv.empty()) return top.Usage("no verb given");
    const std::string &first = argv[0];
    if (first == "-h" || first == "--help" || (first == "help" && argv.size() == 1)) {
        TopHelp(stdout, HelpDepth::Summary);
        return kExitOk;
    }
    if (first == "--help-all") {
        TopHelp(stdout, HelpDepth::Everything);
        return kExitOk;
    }
    if (first == "--version" || first == "-V") {
        std::printf("kavokey %s\n", Version());
        return kExitOk;
    }
    if (first == "--complete") return Complete(argv);
    if (first == "help") {
        const VerbDef *verb = FindVerb(argv[1]);
        if (verb == nullptr || argv.size() > 2)
            return top.Usage("no verb '" + argv[1] + "' to show help for");
        VerbHelp(stdout, *verb);
        return kExitOk;
    }
    if (!first.empty() && first[0] == '-') return top.Usage("unknown option '" + first + "'");
    const VerbDef *verb = FindVerb(first);
    if (verb == nullptr) return top.Usage("unknown verb '" + first + "'");
    Args args;
    const int rc =
        Prepare(*verb, std::vector<std::string>(argv.begin() + 1, argv.end()), args, Place::First);
    if (rc != kGoOn) return rc;
    // The hints repeat the verb's own words: those before a login's "--".
    std::vector<std::string> words(argv.begin() + 1, argv.end());
    words.erase(std::find(words.begin(), words.end(), std::string("--")), words.end());
    return verb->run(args, Reporter(verb->name, words));
}

}  // namespace kavokey
