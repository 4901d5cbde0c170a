// The result-code tables of docs/result-codes.md, made from the library's
// own code table: the names and values of kavokey_mp.h, the messages that
// the library gives for them, and for each a caller's meaning and remedy.
#pragma once

#include <string>
#include <vector>

namespace docs {

struct CodeRow {
    int value;
    const char *name;
    const char *meaning;
    const char *remedy;
};

// The library's own codes, in the header's order.
const std::vector<CodeRow> &LibraryCodes();
// The PKCS#11 codes a caller meets most, passed up unchanged.
const std::vector<CodeRow> &ModuleCodes();

// Both tables as the Markdown that docs/result-codes.md holds between its
// markers (kTableBegin, kTableEnd), the message column from the library.
std::string ResultCodeMarkdown();

extern const char *const kTableBegin;
extern const char *const kTableEnd;

}  // namespace docs
