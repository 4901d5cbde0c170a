// The verbs of a command-line tool as one table, in the order its help
// lists them: each row names a verb, its operands and options, its help,
// the check of its operands and its work. The help, the man page and the
// completion come from the table; each verb answers --help with its own
// usage.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kavotools {

template <class Args, class Report>
struct Verb {
    const char *name;
    const char *operands;  // as usage shows them, "" for none
    size_t minOperands;
    size_t maxOperands;
    unsigned options;  // the option bits it takes
    const char *summary;
    const char *details;  // further lines of help, or null
    // Checks the operands beyond their count; false with a reason. Or null.
    bool (*check)(const Args &args, std::string &error);
    int (*run)(const Args &args, const Report &report);
    unsigned traits;  // the tool's own marks of the verb
};

// The row of the verb called name, or null.
template <class Row>
const Row *FindVerb(const std::vector<Row> &table, const std::string &name) {
    for (const Row &row : table) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

// The options that any verb of the table takes, as a mask.
template <class Row>
unsigned AllOptions(const std::vector<Row> &table) {
    unsigned mask = 0;
    for (const Row &row : table) mask |= row.options;
    return mask;
}

}  // namespace kavotools
