// kavotoken: creates and describes soft token stores, adds and removes
// slots, sets token figures, initialises tokens and plugs them in and out
// while applications run. PINs are read from the terminal without echo
// (each asked twice), or one a line from standard input; never from the
// command line.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/SlotMessage.h"
#include "softtoken/admin/StoreAdmin.h"
#include "softtoken/store/Store.h"
#include "softtoken/sys/SysFiles.h"
#include "tools/common/Json.h"
#include "tools/common/Pkcs11Names.h"

namespace {

// One row of the command table. PrintUsage and PrintCommandHelp print args and help as they stand,
// so a line break in help has to bring its own indentation.
struct Command {
    const char *name;
    const char *args;
    const char *help;
};

// The set of tokens changed: running applications' token dialogs refill.
// Says what changed, then tells the applications that the slots or
// tokens changed.
int SlotSetChanged(const std::string &what) {
    // The line goes out before the message is sent. The result is 0 so that main can return this
    // call directly as its exit status.
    std::printf("%s\n", what.c_str());
    platform::SendSlotMessage();
    return 0;
}

// FindCommand accepts exactly these names, and main then compares the name again to choose the
// work. A row added here also needs its own branch in main: without one it would end in the last
// step there, which treats any name other than "insert" as taking the token out. "help" is not
// listed because main handles it before the lookup.
const Command kCommands[] = {
    {"create", "[--empty]", "new store (with slot 1 unless --empty)"},
    {"show", "[--json]", "slots and tokens of the store (--json: one JSON document)"},
    {"add-slot", "ID [--fixed] [--absent] [--description TEXT]", "add a slot"},
    {"remove-slot", "ID", "remove a slot and its token"},
    {"set", "ID NAME=VALUE...",
     "token figures: label, serial, manufacturer, model, hardware, firmware (M.m),\n"
     "    public-memory, private-memory (bytes or 'unavailable'), retries,\n"
     "    rsa-capacity, aux-record (16 hex digits), mechanisms (extra types, comma\n"
     "    separated), maker-cipher (yes/no). They apply at the applications' next\n"
     "    call, except the label of an initialised token: that one applies at its\n"
     "    next initialisation"},
    {"init", "ID LABEL", "initialise the token; asks for the SO and the user PIN"},
    {"insert", "ID", "put the token in (applications see it at their next call)"},
    {"remove", "ID", "take the token out"},
};

// The exit codes and JSON keys listed here are what scripts go by. The codes come from Fail and
// Usage, and the keys from CmdShowJson, so a change there has to be repeated in this text.
const char kUsageTail[] =
    "\nPINs are read from the terminal without echo (each asked twice), or one a line\n"
    "from standard input; never from the command line.\n"
    "\nOptions (anywhere on the line, as --opt=value or --opt value):\n"
    "  -d, --dir=DIR  the store directory; else $KAVO_SOFTTOKEN_DIR, else the per-user one\n"
    "  -h, --help     show this help (after a command: that command's) and exit\n"
    "      --version  show the version and exit\n"
    "\nExit status:\n"
    "  0  success\n"
    "  1  the command failed; one line on standard error says what failed, in words,\n"
    "     with the PKCS#11 result code and its name\n"
    "  2  usage error (unknown command, missing or bad argument); nothing was changed\n"
    "\nOutput of show --json (one document on standard output, the keys as below):\n"
    "  store        the store's file\n"
    "  slots        [{\"id\", \"removable\", \"present\", \"description\", \"token\"}]\n"
    "  token        {\"initialised\", \"label\", \"serial\", \"hardware\", \"user_pin_set\",\n"
    "               \"user_pin_failures\", \"so_pin_set\", \"so_pin_failures\",\n"
    "               \"pin_retries\", \"objects\", \"private_objects\"}\n";

void PrintUsage(FILE *out) {
    std::fprintf(out,
                 "usage: kavotoken [-d DIR] COMMAND [ARGS]\n"
                 "       kavotoken help COMMAND | COMMAND --help | --help | --version\n\n"
                 "Creates and describes soft token stores, adds and removes slots, sets token\n"
                 "figures, initialises tokens and plugs them in and out while applications run.\n"
                 "\nCommands:\n");
    for (const Command &c : kCommands) {
        std::string left = std::string(c.name) + " " + c.args;
        std::fprintf(out, "  %s\n    %s\n", left.c_str(), c.help);
    }
    std::fputs(kUsageTail, out);
}

// Only an exact, full name matches; abbreviations give null, as unknown names do.
const Command *FindCommand(const std::string &name) {
    for (const Command &c : kCommands) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// "kavotoken CMD: WHAT failed: WORDS (0x..., CKR_NAME)"; 1. The store
// answers CKR_DEVICE_ERROR for a directory that holds none: said so.
int Fail(const std::string &dir, const std::string &cmd, const std::string &what, CK_RV rv) {
    const char *name = kavotools::CkrName(rv);
    const char *words = kavotools::CkrWords(rv);
    std::string text = words ? words : "the store refused it";
    // An absent store file explains a device error better than the general words do. "create" is
    // left out, since advising the user to run create would be no help when create itself has
    // failed.
    if (rv == CKR_DEVICE_ERROR && cmd != "create" &&
        !kst::sys::FileExists(kst::sys::JoinPath(dir, kst::Store::FileName())))
        text = "no store in " + dir + " (kavotoken create makes one)";
    // The name is printed only when there is one. Slot 7 missing in "set" reads "kavotoken set:
    // finding slot 7 failed: ... (0x00000003, ...)".
    std::fprintf(stderr, "kavotoken %s: %s failed: %s (0x%08lX%s%s)\n", cmd.c_str(), what.c_str(),
                 text.c_str(), static_cast<unsigned long>(rv), name ? ", " : "", name ? name : "");
    return 1;
}

// "kavotoken[ CMD]: MESSAGE (see kavotoken --help)"; 2.
int Usage(const std::string &cmd, const std::string &message) {
    // With cmd "set" the line starts "kavotoken set:" and points to "kavotoken set --help". With
    // an empty cmd both places drop the word and the pointer is "kavotoken --help".
    const std::string prefix = cmd.empty() ? "kavotoken" : "kavotoken " + cmd;
    std::fprintf(stderr, "%s: %s (see kavotoken %s--help)\n", prefix.c_str(), message.c_str(),
                 cmd.empty() ? "" : (cmd + " ").c_str());
    return 2;
}

// Base 0 lets the prefix choose the notation: "16" and "0x10" are both sixteen, and so is "020",
// since a leading zero means octal. On failure out keeps its old value.
bool ParseUlong(const std::string &s, CK_ULONG &out) {
    if (s.empty()) return false;
    char *end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // The whole text must be used up, so "12x" is refused. The range test matters where CK_ULONG
    // has 32 bits: 4294967296 does not fit there and is refused instead of being cut to 0.
    if (*end != '\0' || v > static_cast<unsigned long long>(static_cast<CK_ULONG>(-1)))
        return false;
    out = static_cast<CK_ULONG>(v);
    return true;
}

bool ParseVersion(const std::string &s, CK_VERSION &v) {
    unsigned major = 0, minor = 0;
    char extra = 0;
    // The extra %c catches trailing text: "1.2" gives two conversions, "1.2x" three and "1" only
    // one. Both parts must fit a CK_BYTE. They are whole numbers, so "1.10" has minor 10, not 1.
    if (std::sscanf(s.c_str(), "%u.%u%c", &major, &minor, &extra) != 2 || major > 255 ||
        minor > 255)
        return false;
    v = CK_VERSION{static_cast<CK_BYTE>(major), static_cast<CK_BYTE>(minor)};
    return true;
}

bool ParseMemory(const std::string &s, CK_ULONG &out) {
    if (s == "unavailable") {
        out = CK_UNAVAILABLE_INFORMATION;
        return true;
    }
    return ParseUlong(s, out);
}

// Sets one named figure and tells whether name and value were acceptable. The value may already be
// stored in t when the answer is false, so a caller must try it on a scratch object first, as
// CmdSet does. The text limits are counted in bytes, so accented letters in UTF-8 take more than
// one. An empty serial is accepted and makes TokenSerial fall back to the one built from the slot
// ID.
bool SetFigure(kst::TokenSettings &t, const std::string &name, const std::string &v) {
    if (name == "label") return t.label = v, v.size() <= 32;
    if (name == "serial") return t.serial = v, v.size() <= 16;
    if (name == "manufacturer") return t.manufacturer = v, v.size() <= 32;
    if (name == "model") return t.model = v, v.size() <= 16;
    if (name == "hardware") return ParseVersion(v, t.hardware);
    if (name == "firmware") return ParseVersion(v, t.firmware);
    if (name == "public-memory") return ParseMemory(v, t.totalPublicMemory);
    if (name == "private-memory") return ParseMemory(v, t.totalPrivateMemory);
    if (name == "retries") return ParseUlong(v, t.pinRetries);
    if (name == "rsa-capacity") return ParseUlong(v, t.rsaCapacity);
    if (name == "maker-cipher") {
        t.listSsf = v == "yes";
        return v == "yes" || v == "no";
    }
    if (name == "aux-record") {
        // Sixteen digits make eight bytes, two digits each. Text starting "1a2b" gives 0x1a from
        // positions 0 and 1, then 0x2b from positions 2 and 3.
        if (v.size() != 16) return false;
        for (size_t i = 0; i < 8; ++i) {
            CK_ULONG b = 0;
            if (!ParseUlong("0x" + v.substr(2 * i, 2), b)) return false;
            t.auxRecord[i] = static_cast<unsigned char>(b);
        }
        return true;
    }
    if (name == "mechanisms") {
        // The given list replaces the old one, so an empty value clears it.
        t.extraMechanisms.clear();
        size_t start = 0;
        while (start < v.size()) {
            size_t comma = v.find(',', start);
            // With "0x1,0x22" the first comma is at 3: the item is "0x1" and start moves to 4. No
            // comma follows, so substr takes the rest, "0x22", and the loop ends. An empty item as
            // in "1,,2" is refused by ParseUlong, while a comma at the very end just finishes the
            // loop.
            std::string item = v.substr(start, comma == std::string::npos ? comma : comma - start);
            CK_ULONG m = 0;
            if (!ParseUlong(item, m)) return false;
            t.extraMechanisms.push_back(m);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return true;
    }
    return false;
}

// At a terminal each PIN is asked twice; a script gives each one once.
bool AskPin(const char *what, std::string &pin) {
    std::string prompt = std::string("Enter ") + what + ": ";
    // False means that input ended or was broken off. An empty line counts as an entry and is
    // passed on.
    if (!kst::sys::ReadSecretLine(prompt.c_str(), pin)) {
        std::fprintf(stderr, "kavotoken init: no %s given\n", what);
        return false;
    }
    // A typing mistake cannot be seen without echo, hence the second entry at a terminal. Piped
    // input must not be asked again: the next line there is already the next PIN.
    if (!kst::sys::InputIsTerminal()) return true;
    std::string again;
    prompt = std::string("Repeat ") + what + ": ";
    if (!kst::sys::ReadSecretLine(prompt.c_str(), again)) return false;
    if (again != pin) {
        std::fputs("kavotoken init: the two entries differ\n", stderr);
        return false;
    }
    return true;
}

// Goes through the arguments twice. The first pass tries each figure on a throwaway object, so a
// bad one ends as a usage error before the store is even opened; the second applies them to the
// settings read from the slot. Figures that are not named therefore keep their stored values,
// although UpdateToken is handed the complete set.
int CmdSet(const std::string &dir, CK_SLOT_ID id, const std::vector<std::string> &args) {
    kst::TokenSettings wanted;
    for (const std::string &a : args) {
        // Only the first equals sign separates, so "label=a=b" sets the label to "a=b".
        size_t eq = a.find('=');
        kst::TokenSettings probe;
        if (eq == std::string::npos || !SetFigure(probe, a.substr(0, eq), a.substr(eq + 1)))
            return Usage("set", "bad figure '" + a + "'");
    }
    kst::Store store;
    CK_RV rv = store.Open(dir, false);
    if (rv != CKR_OK) return Fail(dir, "set", "opening the store", rv);
    kst::SlotRow row;
    bool found = false;
    rv = store.LoadSlot(id, row, found);
    if (rv != CKR_OK) return Fail(dir, "set", "reading slot " + std::to_string(id), rv);
    // LoadSlot reports an unknown slot through found and not as an error, so the matching code is
    // supplied here.
    if (!found) return Fail(dir, "set", "finding slot " + std::to_string(id), CKR_SLOT_ID_INVALID);
    // UpdateToken is given only the directory, so this connection is closed before the same store
    // is changed through StoreAdmin.
    store.Close();
    bool label = false;
    for (const std::string &a : args) {
        size_t eq = a.find('=');
        // The result needs no second look, as the same text passed in the first pass. A name given
        // twice takes its last value.
        SetFigure(row.token, a.substr(0, eq), a.substr(eq + 1));
        label = label || a.substr(0, eq) == "label";
    }
    rv = kst::StoreAdmin(dir).UpdateToken(id, row.token);
    if (rv != CKR_OK)
        return Fail(dir, "set", "saving the figures of slot " + std::to_string(id), rv);
    // An initialised token reports the label it was initialised with.
    if (label && row.initialized) {
        // The stored label is 32 bytes filled up with spaces; these are cut off for the message.
        std::string current(row.label.begin(), row.label.end());
        while (!current.empty() && current.back() == ' ') current.pop_back();
        std::printf(
            "slot %lu: the label \"%s\" applies at the token's next initialisation; "
            "it is \"%s\" until then\n",
            static_cast<unsigned long>(id), row.token.label.c_str(), current.c_str());
        if (args.size() > 1)
            std::printf("slot %lu: the other figures apply now (at the applications' next call)\n",
                        static_cast<unsigned long>(id));
    } else {
        std::printf("slot %lu: set; applies now (at the applications' next call)\n",
                    static_cast<unsigned long>(id));
    }
    return 0;
}

// Collects the whole document in memory and prints it at the end, so a failure to open the store
// or read the slots leaves standard output empty and shows only the line from Fail.
int CmdShowJson(const std::string &dir) {
    kst::Store store;
    CK_RV rv = store.Open(dir, false);
    if (rv != CKR_OK) return Fail(dir, "show", "opening the store", rv);
    std::vector<kst::SlotRow> rows;
    rv = store.LoadSlots(rows);
    if (rv != CKR_OK) return Fail(dir, "show", "reading the slots", rv);
    kavotools::JsonWriter json;
    json.BeginObject().String("store", kst::sys::JoinPath(dir, kst::Store::FileName()));
    json.BeginArray("slots");
    for (const kst::SlotRow &r : rows) {
        std::vector<kst::ObjectRow> objects;
        store.LoadObjects(r.id, objects);
        long long priv = 0;
        for (const kst::ObjectRow &o : objects) priv += o.isPrivate ? 1 : 0;
        // An initialised token shows the label it was initialised with; before that the configured
        // one is shown, which is what "set" changes. Trailing spaces are removed either way.
        std::string label =
            r.initialized ? std::string(r.label.begin(), r.label.end()) : r.token.label;
        while (!label.empty() && label.back() == ' ') label.pop_back();
        char hardware[16];
        // Both parts are single bytes, so the longest text is "255.255", well within the buffer.
        std::snprintf(hardware, sizeof hardware, "%u.%u", r.token.hardware.major,
                      r.token.hardware.minor);
        json.BeginObject()
            .Number("id", static_cast<long long>(r.id))
            .Bool("removable", r.removable)
            .Bool("present", r.present)
            .String("description", r.description)
            .BeginObject("token")
            .Bool("initialised", r.initialized)
            .String("label", label)
            .String("serial", kst::TokenSerial(r))
            .String("hardware", hardware)
            .Bool("user_pin_set", !r.userPin.empty())
            .Number("user_pin_failures", static_cast<long long>(r.userFail))
            .Bool("so_pin_set", !r.soPin.empty())
            .Number("so_pin_failures", static_cast<long long>(r.soFail))
            .Number("pin_retries", static_cast<long long>(r.token.pinRetries))
            .Number("objects", static_cast<long long>(objects.size()))
            .Number("private_objects", priv)
            .EndObject()
            .EndObject();
    }
    json.EndArray().EndObject();
    // Nothing is added after the text, so any final line break has to come from the writer.
    std::fputs(json.Text().c_str(), stdout);
    return 0;
}

// The options, parsed by getopt_long as kavokey's are: long and short
// forms, "--opt=value" and "--opt value", anywhere on the line.
enum OptionValue : int {
    // Options with a short form use its letter, so "-d" and "--dir" arrive at the same case in
    // ParseArgs. The others start at 1000, beyond any character, and so cannot be mistaken for a
    // letter; the test against 256 in ParseArgs relies on this gap.
    kOptDir = 'd',
    kOptHelp = 'h',
    kOptVersion = 1000,
    kOptJson,
    kOptEmpty,
    kOptFixed,
    kOptAbsent,
    kOptDescription,
};

// With a null flag pointer getopt_long returns the last field of the row, which is the value
// ParseArgs switches on. The row of zeros marks the end and must stay last.
const option kLongOptions[] = {
    {"dir", required_argument, nullptr, kOptDir},
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {"json", no_argument, nullptr, kOptJson},
    {"empty", no_argument, nullptr, kOptEmpty},
    {"fixed", no_argument, nullptr, kOptFixed},
    {"absent", no_argument, nullptr, kOptAbsent},
    {"description", required_argument, nullptr, kOptDescription},
    {nullptr, 0, nullptr, 0},
};

// The command options and the one command that takes each.
struct CommandOption {
    int value;
    const char *command;
};
// StrayOption can object only to options listed here. One that is left out would be accepted with
// every command and have no effect on most of them.
const CommandOption kCommandOptions[] = {
    {kOptJson, "show"},       {kOptEmpty, "create"},         {kOptFixed, "add-slot"},
    {kOptAbsent, "add-slot"}, {kOptDescription, "add-slot"},
};

const char *LongName(int value) {
    for (const option &o : kLongOptions) {
        // The closing row has no name; the test keeps it from being returned as a null pointer.
        if (o.name != nullptr && o.val == value) return o.name;
    }
    return "";
}

// What the command line said, before it is checked against the command. An empty dir means that
// none was given and is handed to StoreAdmin as it is.
struct Parsed {
    std::string dir;
    bool help = false;
    bool version = false;
    bool json = false;
    bool empty = false;
    bool fixed = false;
    bool absent = false;
    // Tells an empty description, given on purpose, from none at all, which keeps the default of
    // SlotSettings.
    bool hasDescription = false;
    std::string description;
    std::vector<int> commandOptions;  // as given, for the check against the command
    std::vector<std::string> operands;
};

// The command word as the user meant it, for the prefix of a usage error
// found while parsing: the first word that is no option nor a --dir value.
std::string CommandWord(const std::vector<std::string> &args) {
    // Works on the raw words, because ParseArgs has failed and left no operands. In "-d store show
    // --bad" the value "store" is skipped and "show" is returned. A word that is no command gives
    // an empty string, and the error then carries only the program name.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") return i + 1 < args.size() ? args[i + 1] : "";
        if (args[i] == "-d" || args[i] == "--dir") {
            ++i;
        } else if (args[i].empty() || args[i][0] != '-') {
            return FindCommand(args[i]) != nullptr ? args[i] : "";
        }
    }
    return "";
}

// Sorts the words into options and operands without judging whether they suit the command; main
// does that afterwards. On failure error holds the message and parsed may be partly filled.
bool ParseArgs(const std::vector<std::string> &args, Parsed &parsed, std::string &error) {
    // getopt_long permutes and keeps pointers into its argument vector.
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    // Stands in for the program name, since getopt_long starts reading at index 1.
    storage.push_back("kavotoken");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of storage, so storage must not grow or change after this
    // loop. Copies are used because the caller's words are const and getopt_long wants a writable
    // array.
    for (std::string &s : storage) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());
    // Keeps getopt_long from printing its own messages; the caller reports error in the style of
    // Usage.
    opterr = 0;
    // In glibc the value 0 also resets the scanner's internal state, where 1 would only move the
    // position back.
    optind = 0;
    int c = 0;
    // The leading colon makes a missing value come back as ':' and not as '?', so the two mistakes
    // get different messages.
    while ((c = getopt_long(argc, argv.data(), ":d:h", kLongOptions, nullptr)) != -1) {
        switch (c) {
            case '?':
                // For an unknown short option optopt holds its letter, which also works inside a
                // group such as "-hx". For an unknown long option it is 0, and the word just
                // passed is quoted in full.
                error = optopt != 0 && optopt < 256
                            ? std::string("unknown option '-") + static_cast<char>(optopt) + "'"
                            : std::string("unknown option '") + argv[optind - 1] + "'";
                return false;
            case ':':
                // Names the long form even when the short one was typed: a bare "-d" reports that
                // --dir needs a value.
                error = std::string("--") + LongName(optopt) + " needs a value";
                return false;
            case kOptDir:
                parsed.dir = optarg;
                break;
            case kOptHelp:
                parsed.help = true;
                break;
            case kOptVersion:
                parsed.version = true;
                break;
            case kOptDescription:
                parsed.hasDescription = true;
                parsed.description = optarg;
                parsed.commandOptions.push_back(c);
                break;
            // Options without a value end here. The conditional picks the flag itself, not its
            // value, so the assignment sets it. Whatever is not json, empty or fixed sets absent,
            // so a new option needs a case or a branch of its own.
            default:
                (c == kOptJson    ? parsed.json
                 : c == kOptEmpty ? parsed.empty
                 : c == kOptFixed ? parsed.fixed
                                  : parsed.absent) = true;
                parsed.commandOptions.push_back(c);
                break;
        }
    }
    // By now the operands have been moved behind the options, in their original order: "show
    // --json -d x" leaves just "show". Words after "--" count as operands even when they begin
    // with a dash.
    for (int i = optind; i < argc; ++i) parsed.operands.push_back(argv[i]);
    return true;
}

// An option given to a command that does not take it; empty if none.
std::string StrayOption(const std::string &cmd, const std::vector<int> &given) {
    // Goes in the order given and reports the first mismatch: "create --json" yields "--json
    // belongs to 'show'".
    for (int value : given) {
        for (const CommandOption &o : kCommandOptions) {
            if (o.value == value && cmd != o.command)
                return std::string("--") + LongName(value) + " belongs to '" + o.command + "'";
        }
    }
    return "";
}

void PrintCommandHelp(const Command &command) {
    std::printf("usage: kavotoken [-d DIR] %s %s\n    %s\n", command.name, command.args,
                command.help);
}

}  // namespace

// Settles everything that needs no store first: parsing, version, help, the command name and stray
// options. Only then does each branch check its operands and call StoreAdmin, so a usage error is
// reported with status 2 before anything is changed. Failures of the work itself go through Fail
// with status 1.
int main(int argc, char **argv) {
    const std::vector<std::string> line(argv + 1, argv + argc);
    Parsed parsed;
    std::string error;
    if (!ParseArgs(line, parsed, error)) return Usage(CommandWord(line), error);
    // Comes before the help test, so --version wins when both are given.
    if (parsed.version) {
        std::printf("kavotoken %s\n", KAVOTOKEN_VERSION);
        return 0;
    }
    std::vector<std::string> &args = parsed.operands;
    // "help", "help COMMAND", "--help", "COMMAND --help".
    if (parsed.help || (!args.empty() && args[0] == "help")) {
        const bool word = !args.empty() && args[0] == "help";
        // The command to explain is the second word in "help set" and the first in "set --help".
        // When there is none at that position, the general help is printed.
        const size_t at = word ? 1 : 0;
        if (args.size() <= at) {
            PrintUsage(stdout);
            return 0;
        }
        const Command *command = FindCommand(args[at]);
        if (command == nullptr) return Usage("", "no command '" + args[at] + "'");
        PrintCommandHelp(*command);
        return 0;
    }
    if (args.empty()) return Usage("", "no command given");
    const std::string cmd = args[0];
    const Command *command = FindCommand(cmd);
    if (command == nullptr) return Usage("", "unknown command '" + cmd + "'");
    const std::string stray = StrayOption(cmd, parsed.commandOptions);
    if (!stray.empty()) return Usage(cmd, stray);
    kst::StoreAdmin admin(parsed.dir);
    CK_ULONG id = 0;
    // Parsed early but judged later, because "create" and "show" take no ID and have their own
    // message for a surplus word.
    const bool hasId = args.size() >= 2 && ParseUlong(args[1], id);
    // Repeats the ID as typed, so "0x2" appears in messages as "slot 0x2". It is for text only;
    // the calls use the parsed number.
    const std::string slot = "slot " + (args.size() >= 2 ? args[1] : std::string());

    if (cmd == "create") {
        if (args.size() > 1) return Usage(cmd, "unexpected '" + args[1] + "'");
        CK_RV rv = admin.Create(!parsed.empty);
        // Uses the directory reported by admin, not parsed.dir, which is empty when no option was
        // given.
        if (rv != CKR_OK) return Fail(admin.Dir(), cmd, "creating the store in " + admin.Dir(), rv);
        std::printf("store in %s\n", admin.Dir().c_str());
        return 0;
    }
    if (cmd == "show") {
        if (args.size() > 1) return Usage(cmd, "unexpected '" + args[1] + "'");
        if (parsed.json) return CmdShowJson(admin.Dir());
        std::string text;
        CK_RV rv = admin.Describe(text);
        if (rv != CKR_OK) return Fail(admin.Dir(), cmd, "reading the store in " + admin.Dir(), rv);
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    // The remaining commands all work on one slot, so the ID is checked here once for all of them.
    if (args.size() < 2) return Usage(cmd, "give the slot ID");
    if (!hasId) return Usage(cmd, "bad slot ID '" + args[1] + "'");
    if (cmd == "add-slot") {
        kst::SlotSettings settings;
        settings.id = id;
        if (args.size() > 2) return Usage(cmd, "unexpected '" + args[2] + "'");
        settings.removable = !parsed.fixed;
        settings.present = !parsed.absent;
        if (parsed.hasDescription) settings.description = parsed.description;
        CK_RV rv = admin.AddSlot(settings);
        if (rv != CKR_OK) return Fail(admin.Dir(), cmd, "adding " + slot, rv);
        return SlotSetChanged(slot + " added" +
                              (settings.present ? ", with a token" : ", without a token"));
    }
    if (cmd == "set") {
        if (args.size() < 3) return Usage(cmd, "give NAME=VALUE figures");
        return CmdSet(admin.Dir(), id, std::vector<std::string>(args.begin() + 2, args.end()));
    }
    if (cmd == "init") {
        // The label is a single operand, so one with spaces has to be quoted in the shell.
        if (args.size() != 3) return Usage(cmd, "give the slot ID and the label");
        std::string so, user;
        // Both PINs are complete before InitToken is called, so a mismatch or missing input leaves
        // the token as it was. The SO PIN comes first, which fixes the order of lines for scripts.
        // AskPin has already printed its message when the entries differ or the first is missing.
        if (!AskPin("SO PIN", so) || !AskPin("user PIN", user)) return 1;
        CK_RV rv = admin.InitToken(id, args[2], so, user);
        if (rv != CKR_OK) return Fail(admin.Dir(), cmd, "initialising the token of " + slot, rv);
        std::printf("%s: token initialised, label \"%s\"\n", slot.c_str(), args[2].c_str());
        return 0;
    }
    // Past this point only "remove-slot", "insert" and "remove" are left, and none of them takes
    // more than the ID.
    if (args.size() != 2) return Usage(cmd, "unexpected '" + args[2] + "'");
    if (cmd == "remove-slot") {
        CK_RV rv = admin.RemoveSlot(id);
        if (rv != CKR_OK) return Fail(admin.Dir(), cmd, "removing " + slot, rv);
        return SlotSetChanged(slot + " removed");
    }
    // insert or remove
    CK_RV rv = admin.SetPresent(id, cmd == "insert");
    if (rv != CKR_OK)
        return Fail(admin.Dir(), cmd,
                    (cmd == "insert" ? "inserting the token of " : "removing the token of ") + slot,
                    rv);
    return SlotSetChanged(slot + (cmd == "insert" ? ": token inserted" : ": token taken out"));
}
