// The table below is the one place where an option of kavotoken is named;
// each row sets its own value.
#include "Options.h"

#include <cstdlib>

namespace kavotoken {

namespace {

using Row = kavotools::Option<Args>;

template <bool Args::*flag>
bool SetFlag(Args &args, const std::string &, std::string &) {
    args.*flag = true;
    return true;
}

bool SetDir(Args &args, const std::string &value, std::string &) {
    args.dir = value;
    return true;
}

bool SetDescription(Args &args, const std::string &value, std::string &) {
    args.hasDescription = true;
    args.description = value;
    return true;
}

const std::vector<Row> &Rows() {
    static const std::vector<Row> rows = {
        {{0, "dir", 'd', "DIR",
          "the store directory; else $KAVO_SOFTTOKEN_DIR, else the per-user one"},
         SetDir},
        {{0, "help", 'h', nullptr, "show this help (after a command: that command's) and exit"},
         SetFlag<&Args::help>},
        {{0, "version", 0, nullptr, "show the version and exit"}, SetFlag<&Args::version>},
        {{kOptJson, "json", 0, nullptr, "one JSON document on standard output"},
         SetFlag<&Args::json>},
        {{kOptEmpty, "empty", 0, nullptr, "a store without slots"}, SetFlag<&Args::empty>},
        {{kOptSlot, "fixed", 0, nullptr, "a slot whose token cannot be taken out"},
         SetFlag<&Args::fixed>},
        {{kOptSlot, "absent", 0, nullptr, "a slot without a token in it"}, SetFlag<&Args::absent>},
        {{kOptSlot, "description", 0, "TEXT", "the slot's description"}, SetDescription},
    };
    return rows;
}

// Every option's bit, so that the whole line is read at once.
const unsigned kEveryOption = ~0u;

}  // namespace

const std::vector<OptionDef> &OptionTable() {
    static const std::vector<OptionDef> table = kavotools::Definitions(Rows());
    return table;
}

bool ParseOptions(const std::vector<std::string> &argv, Args &args,
                  std::vector<const OptionDef *> &given, std::string &error) {
    return kavotools::ParseOptions(Rows(), kEveryOption, argv, args, error, &given);
}

bool ParseUlong(const std::string &text, CK_ULONG &value) {
    if (text.empty()) return false;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (*end != '\0' || v > static_cast<unsigned long long>(static_cast<CK_ULONG>(-1)))
        return false;
    value = static_cast<CK_ULONG>(v);
    return true;
}

}  // namespace kavotoken
