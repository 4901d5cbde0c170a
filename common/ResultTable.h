// The one table of result codes: the library's own codes and the PKCS#11
// codes callers meet most, each with its name, the message GetLastErrorMsg
// gives, the tools' words, the documented meaning and remedy, and the hint
// a tool adds. The exports' messages, the tools' reporters and
// docs/result-codes.md are all made from it.
#pragma once

#include <cstddef>

namespace common {

// What a tool's report adds to (or, for Prompt, puts in place of) a code's
// words; the texts are the tool's, as they depend on how it was run.
enum class ResultHint {
    None,
    LogIn,       // log in first
    PinLocked,   // how a locked PIN is renewed
    ListTokens,  // which tokens there are
    Prompt,      // the dialog was cancelled or could not be shown
    Module,      // which module file was tried, and the loader's words
    StoreDir,    // what is wrong with the soft token's store directory
};

struct ResultRow {
    int code;
    const char *name;
    // GetLastErrorMsg's text; null: kDefaultResultMessage. The spellings
    // are part of the interface: callers compare these texts.
    const char *message;
    // A few words for a tool's report; null: the PKCS#11 names table's.
    const char *words;
    const char *meaning;  // docs/result-codes.md: Meaning
    const char *remedy;   // docs/result-codes.md: What to do
    ResultHint hint;
    bool library;  // the library's own code; else the module's, passed up
};

extern const char *const kDefaultResultMessage;

// Every row: the library's codes in the header's order, then the module's.
struct ResultRows {
    const ResultRow *first;
    size_t count;
    const ResultRow *begin() const { return first; }
    const ResultRow *end() const { return first + count; }
};
ResultRows AllResults();

// The row of a code; null for a code the table does not hold.
const ResultRow *FindResult(int code);

// The message of a code as GetLastErrorMsg gives it: a static string.
const char *ResultMessage(int code);

}  // namespace common
