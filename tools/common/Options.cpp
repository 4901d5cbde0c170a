// getopt_long does the scanning: it is in the C library of every platform
// we build for (glibc, MinGW-w64), and takes the forms users of other tools
// expect.
#include "Options.h"

#include <getopt.h>

namespace kavotools {

namespace {

// What getopt_long returns for an option: its short form, or a value above
// every character for an option that has none.
int GetoptValue(const OptionDef &def, size_t index) {
    return def.shortName != 0 ? def.shortName : 256 + static_cast<int>(index);
}

}  // namespace

bool ScanOptions(const std::vector<const OptionDef *> &defs, const std::vector<std::string> &argv,
                 const OptionFound &found, std::vector<std::string> &operands, std::string &error) {
    std::vector<option> longOptions;
    std::string shortOptions = ":";  // ':' back for a missing value
    for (size_t i = 0; i < defs.size(); ++i) {
        const OptionDef &def = *defs[i];
        const int hasArg = def.valueName ? required_argument : no_argument;
        longOptions.push_back(option{def.longName, hasArg, nullptr, GetoptValue(def, i)});
        if (def.shortName != 0) {
            shortOptions += def.shortName;
            if (def.valueName) shortOptions += ':';
        }
    }
    longOptions.push_back(option{nullptr, 0, nullptr, 0});
    auto indexOf = [&](int value) -> size_t {
        for (size_t i = 0; i < defs.size(); ++i) {
            if (GetoptValue(*defs[i], i) == value) return i;
        }
        return defs.size();
    };

    // getopt_long permutes and keeps pointers into its argument vector.
    std::vector<std::string> storage;
    storage.reserve(argv.size() + 1);
    storage.push_back("kavotools");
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
        if (c == '?') {
            // A short option, or a long one given a value it does not take,
            // is named by its character; any other as it was written.
            const char *seen = optind > 0 && optind <= argc ? cargv[optind - 1] : "";
            error = optopt > 0 && optopt < 256
                        ? std::string("unknown option '-") + static_cast<char>(optopt) + "'"
                        : std::string("unknown option '") + seen + "'";
            return false;
        }
        if (c == ':') {
            const size_t at = indexOf(optopt);
            error = (at < defs.size() ? std::string("--") + defs[at]->longName
                                      : std::string("-") + static_cast<char>(optopt)) +
                    " needs a value";
            return false;
        }
        const size_t at = indexOf(c);
        if (at == defs.size()) {
            error = "unknown option";
            return false;
        }
        if (!found(at, optarg ? optarg : "", error)) return false;
    }
    for (int i = optind; i < argc; ++i) operands.push_back(cargv[i]);
    return true;
}

std::string OptionUsage(const OptionDef &def) {
    std::string text =
        def.shortName ? std::string("-") + def.shortName : std::string("--") + def.longName;
    if (def.valueName) text += std::string(" ") + def.valueName;
    return text;
}

void PrintOptionHelp(FILE *out, const OptionDef &def, int width) {
    std::string left = def.shortName ? std::string("-") + def.shortName + ", " : "    ";
    left += std::string("--") + def.longName;
    if (def.valueName) left += std::string("=") + def.valueName;
    std::fprintf(out, "  %-*s %s\n", width, left.c_str(), def.help);
}

}  // namespace kavotools
