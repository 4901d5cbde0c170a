// How kavokey reports: one line on standard error for a usage error (exit
// 2) and for a failure (exit 1), in the shape
//   kavokey VERB: what failed: what the code means (0x30000008, LAYER_ERR_NO_FILE)
// with the library's code names and meanings and the module's CKR names in
// one place, and a hint where the user can do something about it.
#pragma once

#include <string>
#include <utility>

#include "common/ResultTable.h"
#include "tools/common/Reporter.h"

namespace kavokey {

using kavotools::kExitFailure;
using kavotools::kExitOk;
using kavotools::kExitUsage;

// Whose PIN a verb's calls check.
enum class PinOwner { User, SecurityOfficer };

// What a report says of a result code, from the project's result table
// and the PKCS#11 names: the one lookup every report goes through.
struct ResultInfo {
    // The library's own name (KEY_ERR_..., LAYER_ERR_...) or the module's
    // CKR name; null when unknown.
    const char *name = nullptr;
    // What the code means, in words; a generic text when unknown.
    std::string words;
    // What a report adds to the words.
    common::ResultHint hint = common::ResultHint::None;
};
ResultInfo LookUpResult(int rc);

// The name and the words of LookUpResult.
const char *ResultName(int rc);
std::string ResultWords(int rc);

// The lines themselves (Usage, Problem, Warn) are the tools' common ones.
class Reporter : public kavotools::Reporter {
public:
    explicit Reporter(std::string verb) : kavotools::Reporter("kavokey", std::move(verb)) {}

    // "kavokey VERB: WHAT failed: WORDS (0xCODE, NAME)"; kExitFailure.
    // A wrong PIN of the token named by PinOf comes with the tries-left
    // warning first.
    int Fail(const std::string &what, int rc) const;
    // Opening a token failed: as Fail, but a cancellation is the token
    // dialog's, not the PIN dialog's.
    int FailOpening(const std::string &what, int rc) const;

    // The words for rc with this verb's hint, as Fail prints them.
    std::string Explain(int rc) const;

    // The token whose PIN the verb's calls check, the user's or the
    // security officer's: the library's PIN dialog asks for the user PIN
    // of the token the verb opened; the login verbs name theirs.
    void PinOf(unsigned long slot, PinOwner owner) const;

private:
    int Print(const std::string &what, const std::string &words, int rc) const;
    // Set as the verb opens its token; a verb's reporter lives for one run.
    mutable bool m_hasSlot = false;
    mutable unsigned long m_slot = 0;
    mutable bool m_so = false;
};

}  // namespace kavokey
