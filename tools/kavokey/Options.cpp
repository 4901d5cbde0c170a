// getopt_long does the parsing: it is in the C library of every platform we
// build for (glibc, MinGW-w64), takes "--opt=value", "--opt value", "-o
// value" and "-ovalue" alike, options before and after operands, and "--"
// as the end of options, which is what users of other tools expect. The
// table below is the one place where an option is named.
#include "Options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kavokey {

namespace {

// getopt_long's value for options without a short form.
enum LongOnly : int {
    kValStdin = 256,
    kValPem,
    kValSo,
    kValPid,
    kValArg1,
    kValArg2,
    kValArg5,
    kValJson,
};

struct OptionRow {
    OptionDef def;
    int value;  // what getopt_long returns for it
};

const std::vector<OptionRow> &Rows() {
    static const std::vector<OptionRow> rows = {
        {{kOptCard, "label", 'l', "LABEL", "the token with this label"}, 'l'},
        {{kOptCard, "index", 'n', "N", "the token at position N (0 first, as 'cards' lists)"}, 'n'},
        {{kOptIn, "in", 'i', "FILE", "read the input from FILE ('-': standard input)"}, 'i'},
        {{kOptOut, "out", 'o', "FILE", "write the output to FILE ('-': standard output)"}, 'o'},
        {{kOptSpec, "spec", 's', "SPEC",
          "key spec of the container: 1 or exchange (default), 2 or signature"},
         's'},
        {{kOptKeyFile, "key-file", 'k', "FILE", "the key comes from FILE ('-': standard input)"},
         'k'},
        {{kOptStdin, "stdin", 0, nullptr,
          "read PINs and passwords from standard input, one a line, instead of the terminal"},
         kValStdin},
        {{kOptYes, "yes", 'y', nullptr, "do not ask before erasing"}, 'y'},
        {{kOptPrivate, "private", 'p', nullptr, "a private file (readable after a login only)"},
         'p'},
        {{kOptPem, "pem", 0, nullptr, "write PEM instead of DER (also for a name ending in .pem)"},
         kValPem},
        {{kOptSo, "so", 0, nullptr, "log in as the security officer instead of the user"}, kValSo},
        {{kOptPid, "pid", 0, "PID", "only the traces of this process"}, kValPid},
        {{kOptInitArgs, "arg1", 0, "N", "first InitCard argument (default 1)"}, kValArg1},
        {{kOptInitArgs, "arg2", 0, "N", "second InitCard argument (default 1)"}, kValArg2},
        {{kOptInitArgs, "arg5", 0, "N", "fifth InitCard argument (default 1)"}, kValArg5},
        {{kOptJson, "json", 0, nullptr, "one JSON document on standard output"}, kValJson},
        {{0, "help", 'h', nullptr, "show this help and exit"}, 'h'},
    };
    return rows;
}

bool ParseKeySpec(const std::string &text, int &spec) {
    if (text == "1" || text == "exchange") {
        spec = KEY_SPEC_EXCHANGE;
    } else if (text == "2" || text == "signature") {
        spec = KEY_SPEC_SIGNATURE;
    } else {
        return false;
    }
    return true;
}

std::string OptionText(const OptionRow *row, char shortName) {
    if (row != nullptr) return std::string("--") + row->def.longName;
    return std::string("-") + shortName;
}

}  // namespace

const std::vector<OptionDef> &OptionTable() {
    static const std::vector<OptionDef> table = [] {
        std::vector<OptionDef> defs;
        for (const OptionRow &row : Rows()) defs.push_back(row.def);
        return defs;
    }();
    return table;
}

bool ParseInteger(const std::string &text, long min, long max, long &value) {
    if (text.empty() || (text[0] != '-' && (text[0] < '0' || text[0] > '9'))) return false;
    errno = 0;
    char *end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || n < min || n > max) return false;
    value = n;
    return true;
}

bool ParseOptions(const std::vector<std::string> &argv, unsigned mask, Args &args,
                  std::string &error) {
    std::vector<option> longOptions;
    std::string shortOptions = ":";  // ':' back for a missing value
    std::vector<const OptionRow *> byValue;
    for (const OptionRow &row : Rows()) {
        if (row.def.bit != 0 && (row.def.bit & mask) == 0) continue;
        const int hasArg = row.def.valueName ? required_argument : no_argument;
        longOptions.push_back(option{row.def.longName, hasArg, nullptr, row.value});
        if (row.def.shortName != 0) {
            shortOptions += row.def.shortName;
            if (row.def.valueName) shortOptions += ':';
        }
        byValue.push_back(&row);
    }
    longOptions.push_back(option{nullptr, 0, nullptr, 0});
    auto rowOf = [&](int value) -> const OptionRow * {
        for (const OptionRow *row : byValue) {
            if (row->value == value) return row;
        }
        return nullptr;
    };

    // getopt_long permutes and keeps pointers into its argument vector.
    std::vector<std::string> storage;
    storage.reserve(argv.size() + 1);
    storage.push_back("kavokey");
    storage.insert(storage.end(), argv.begin(), argv.end());
    std::vector<char *> cargv;
    for (std::string &s : storage) cargv.push_back(&s[0]);
    cargv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    opterr = 0;
    optind = 0;  // a fresh scan: the verbs of one process each parse their own
    int c = 0;
    while ((c = getopt_long(argc, cargv.data(), shortOptions.c_str(), longOptions.data(),
                            nullptr)) != -1) {
        const std::string value = optarg ? optarg : "";
        if (c == '?') {
            const char *seen = optind > 0 && optind <= argc ? cargv[optind - 1] : "";
            error = optopt != 0 ? std::string("unknown option '-") + static_cast<char>(optopt) + "'"
                                : std::string("unknown option '") + seen + "'";
            return false;
        }
        if (c == ':') {
            error = OptionText(rowOf(optopt), static_cast<char>(optopt)) + " needs a value";
            return false;
        }
        long n = 0;
        switch (c) {
            case 'h':
                args.help = true;
                break;
            case 'l':
                if (value.empty()) {
                    error = "--label needs a value";
                    return false;
                }
                args.card.label = value;
                break;
            case 'n':
                if (!ParseInteger(value, 0, 0x7FFFFFFF, n)) {
                    error = "bad index '" + value + "': a token position 0, 1, 2...";
                    return false;
                }
                args.card.index = static_cast<int>(n);
                break;
            case 'i':
                args.in = value;
                break;
            case 'o':
                args.out = value;
                break;
            case 's':
                if (!ParseKeySpec(value, args.keySpec)) {
                    error = "bad key spec '" + value + "': 1 (exchange) or 2 (signature)";
                    return false;
                }
                break;
            case 'k':
                args.keyFile = value;
                break;
            case 'y':
                args.yes = true;
                break;
            case kValStdin:
                args.pinsFromStdin = true;
                break;
            case 'p':
                args.isPrivate = true;
                break;
            case kValPem:
                args.pem = true;
                break;
            case kValSo:
                args.so = true;
                break;
            case kValJson:
                args.json = true;
                break;
            case kValPid:
                if (!ParseInteger(value, 1, 0x7FFFFFFF, n)) {
                    error = "bad process id '" + value + "'";
                    return false;
                }
                args.pid = static_cast<unsigned long>(n);
                break;
            case kValArg1:
            case kValArg2:
            case kValArg5:
                if (!ParseInteger(value, -0x7FFFFFFF, 0x7FFFFFFF, n)) {
                    error = "--" + std::string(rowOf(c)->def.longName) + " takes a number";
                    return false;
                }
                (c == kValArg1 ? args.arg1 : c == kValArg2 ? args.arg2 : args.arg5) = n;
                break;
            default:
                error = "unknown option";
                return false;
        }
    }
    for (int i = optind; i < argc; ++i) args.operands.push_back(cargv[i]);
    if (!args.card.label.empty() && args.card.index >= 0) {
        error = "--label and --index both name a token: give one";
        return false;
    }
    return true;
}

}  // namespace kavokey
