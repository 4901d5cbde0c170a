#include "Outcome.h"

#include <cstdio>

#include "common/Pkcs11Names.h"
#include "common/ResultTable.h"

namespace manager {

std::string ResultText(int code) {
    const unsigned long rv = static_cast<unsigned long>(static_cast<unsigned int>(code));
    const common::ResultRow *row = common::FindResult(code);
    const char *name = row != nullptr ? row->name : common::CkrName(rv);
    std::string words;
    if (row != nullptr && row->words != nullptr)
        words = row->words;
    else if (const char *ckr = common::CkrWords(rv))
        words = ckr;
    else if (name != nullptr)
        words = "the token module refused it";
    else
        words = "unknown result code";
    char value[32];
    std::snprintf(value, sizeof value, "0x%08X", static_cast<unsigned>(code));
    return words + " (" + value + (name != nullptr ? std::string(", ") + name : std::string()) +
           ")";
}

std::string Outcome::Text() const {
    if (!problem.empty()) return what + ": " + problem;
    if (code == 0) return what + ": done";
    return what + " failed: " + ResultText(code);
}

}  // namespace manager
