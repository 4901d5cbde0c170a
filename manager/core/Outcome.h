// The answer of a manager operation: the library's (or the module's) result
// code and what was being done, told in words from the one result table
// the tools use, with the code beside them.
#pragma once

#include <string>

namespace manager {

// "wrong PIN (0x000000A0, CKR_PIN_INCORRECT)": the code's words, its value
// and its name when the table knows one.
std::string ResultText(int code);

struct Outcome {
    int code = 0;         // KEY_OK, a library code, or a CK_RV passed up
    std::string what;     // "changing the user PIN"
    std::string problem;  // a refusal before the token was asked ("no such file")

    bool Ok() const { return code == 0 && problem.empty(); }
    // "changing the user PIN failed: wrong PIN (0x000000A0, CKR_PIN_INCORRECT)"
    std::string Text() const;

    static Outcome Done(const std::string &what) { return Outcome{0, what, {}}; }
    static Outcome Of(const std::string &what, int code) { return Outcome{code, what, {}}; }
    static Outcome Refused(const std::string &what, const std::string &why) {
        return Outcome{0, what, why};
    }
};

}  // namespace manager
