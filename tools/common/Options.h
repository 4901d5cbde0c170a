// The options of the command-line tools. Each tool keeps one table of its
// options; a row names the option (long and short form, its value, its
// help) and carries the setter that puts the value into the tool's
// arguments. One parser reads a command line against the rows a verb
// takes, so that the table is the one place where an option is named.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kavotools {

struct OptionDef {
    unsigned bit;  // the option's group, as a verb's mask names it; 0: every verb takes it
    const char *longName;
    char shortName;         // 0: long form only
    const char *valueName;  // null: a flag
    const char *help;
};

// One row of a tool's option table. set puts the option into the tool's
// arguments; value is "" for a flag. False with a one-line reason in error
// for a value it refuses.
template <class Args>
struct Option {
    OptionDef def;
    bool (*set)(Args &args, const std::string &value, std::string &error);
};

// Whether a verb that takes the options in mask takes this one.
inline bool Takes(const OptionDef &def, unsigned mask) {
    return def.bit == 0 || (def.bit & mask) != 0;
}

// Scans argv (the words after the program name or the verb) for the
// options in defs: long and short forms, "--opt=value", "--opt value",
// "-o value" and "-ovalue", options before and after operands, "--" ending
// them. Calls found, in the order given, with each option's index in defs
// and its value; appends the operands. False with a one-line reason in
// error: an unknown option, a missing value, or found's reason.
using OptionFound = std::function<bool(size_t index, const std::string &value, std::string &error)>;
bool ScanOptions(const std::vector<const OptionDef *> &defs, const std::vector<std::string> &argv,
                 const OptionFound &found, std::vector<std::string> &operands, std::string &error);

// Parses argv with the rows of table that mask takes: each option given
// runs its row's setter, the operands go to args.operands. given, unless
// null, gets each option met, in order.
template <class Args>
bool ParseOptions(const std::vector<Option<Args>> &table, unsigned mask,
                  const std::vector<std::string> &argv, Args &args, std::string &error,
                  std::vector<const OptionDef *> *given = nullptr) {
    std::vector<const Option<Args> *> rows;
    std::vector<const OptionDef *> defs;
    for (const Option<Args> &row : table) {
        if (!Takes(row.def, mask)) continue;
        rows.push_back(&row);
        defs.push_back(&row.def);
    }
    const OptionFound found = [&](size_t index, const std::string &value, std::string &reason) {
        if (given != nullptr) given->push_back(defs[index]);
        return rows[index]->set(args, value, reason);
    };
    return ScanOptions(defs, argv, found, args.operands, error);
}

// The definitions of table's rows, in order, for help and completion.
template <class Args>
std::vector<OptionDef> Definitions(const std::vector<Option<Args>> &table) {
    std::vector<OptionDef> defs;
    for (const Option<Args> &row : table) defs.push_back(row.def);
    return defs;
}

// The option as a usage line shows it: "-s SPEC", or "--long VALUE"
// without a short form.
std::string OptionUsage(const OptionDef &def);

// One line of an options list: "  -s, --long=VALUE  help", the left column
// width characters wide.
void PrintOptionHelp(FILE *out, const OptionDef &def, int width);

}  // namespace kavotools
