// How kavokey reports: one line on standard error for a usage error (exit
// 2) and for a failure (exit 1), in the shape
//   kavokey VERB: what failed: what the code means (0x30000008, LAYER_ERR_NO_FILE)
// with the library's code names and meanings and the module's CKR names in
// one place, and a hint where the user can do something about it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/ResultTable.h"
#include "tools/common/Reporter.h"

namespace kavokey {

using kavotools::kExitFailure;
using kavotools::kExitOk;
using kavotools::kExitUsage;

// Whose PIN a verb's calls check.
enum class PinOwner { User, SecurityOfficer };

// The login a "kavokey login" of this process put in force, for the words
// of a verb after it that needs another: set by the login verb.
enum class LoginInForce { Nobody, User, SecurityOfficer };
void SetLoginInForce(LoginInForce who);
LoginInForce CurrentLogin();

// The library's PIN and token dialogs need a display; without one they
// answer as if the user had cancelled. Windows always has one.
bool HaveDisplay();

// The words of a command line as a shell reads them back: a word with
// blanks or shell characters in single quotes.
std::string ShellWords(const std::vector<std::string> &words);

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
    // words: the verb's own arguments as given, for hints that repeat the
    // command ("run kavokey login -- VERB ARGS").
    explicit Reporter(std::string verb, std::vector<std::string> words = {})
        : kavotools::Reporter("kavokey", std::move(verb)), m_words(std::move(words)) {}

    // "kavokey VERB: WHAT failed: WORDS (0xCODE, NAME)"; kExitFailure.
    // A wrong PIN of the token named by PinOf comes with the tries-left
    // warning first.
    int Fail(const std::string &what, int rc) const;
    // Opening a token failed: as Fail, but a cancellation is the token
    // dialog's, not the PIN dialog's.
    int FailOpening(const std::string &what, int rc) const;

    // As Fail, with the verb's own words for the code (which it knows
    // better than the table: sizes, names), the code's name added.
    int FailWith(const std::string &what, const std::string &words, int rc) const;

    // The words for rc with this verb's hint, as Fail prints them.
    std::string Explain(int rc) const;

    // "run kavokey login -- VERB ARGS": the verb as it was given, under a
    // login.
    std::string LoginHint() const;

    // The token whose PIN the verb's calls check, the user's or the
    // security officer's: the library's PIN dialog asks for the user PIN
    // of the token the verb opened; the login verbs name theirs.
    void PinOf(unsigned long slot, PinOwner owner) const;

private:
    int Print(const std::string &what, const std::string &words, int rc) const;
    std::vector<std::string> m_words;
    // Set as the verb opens its token; a verb's reporter lives for one run.
    mutable bool m_hasSlot = false;
    mutable unsigned long m_slot = 0;
    mutable bool m_so = false;
};

}  // namespace kavokey
