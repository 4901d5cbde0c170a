#include "Reporter.h"

#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>

#include "ModuleCheck.h"
#include "PinWarning.h"
#include "common/Pkcs11Names.h"
#include "kavokey_mp.h"

namespace kavokey {

namespace {

LoginInForce g_login = LoginInForce::Nobody;

}  // namespace

bool HaveDisplay() {
#ifdef _WIN32
    return true;
#else
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
#endif
}

void SetLoginInForce(LoginInForce who) { g_login = who; }

LoginInForce CurrentLogin() { return g_login; }

std::string ShellWords(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &word : words) {
        if (!text.empty()) text += ' ';
        const bool plain =
            !word.empty() && word.find_first_not_of(
                                 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                 "0123456789-_./=:,+@%") == std::string::npos;
        if (plain) {
            text += word;
            continue;
        }
        text += '\'';
        for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
        text += '\'';
    }
    return text;
}

ResultInfo LookUpResult(int rc) {
    const unsigned long rv = static_cast<unsigned long>(static_cast<unsigned int>(rc));
    ResultInfo info;
    const common::ResultRow *row = common::FindResult(rc);
    info.name = row != nullptr ? row->name : common::CkrName(rv);
    if (row != nullptr && row->words != nullptr)
        info.words = row->words;
    else if (const char *words = common::CkrWords(rv))
        info.words = words;
    else if (info.name != nullptr)
        info.words = "the token module refused it";
    else
        info.words = "unknown result code";
    info.hint = row != nullptr ? row->hint : common::ResultHint::None;
    return info;
}

const char *ResultName(int rc) { return LookUpResult(rc).name; }

std::string ResultWords(int rc) { return LookUpResult(rc).words; }

std::string Reporter::LoginHint() const {
    std::vector<std::string> command{Verb()};
    command.insert(command.end(), m_words.begin(), m_words.end());
    return "run kavokey login -- " + ShellWords(command);
}

std::string Reporter::Explain(int rc) const {
    const ResultInfo info = LookUpResult(rc);
    std::string words = info.words;
    // After a security officer login the verb needs the user's: the
    // library's PIN dialog is not asked for it, and the hint says whose.
    const bool soIn = CurrentLogin() == LoginInForce::SecurityOfficer;
    const std::string loginHint =
        soIn ? "the SO is logged in, and this needs the user's login: " + LoginHint() : LoginHint();
    const bool display = HaveDisplay();
    if (rc == static_cast<int>(CKR_PIN_INCORRECT) && m_hasSlot)
        words = m_so ? "wrong SO PIN" : "wrong user PIN";
    switch (info.hint) {
        case common::ResultHint::Prompt:
            // The library cannot tell a dialog the user cancelled from one
            // that could not be shown.
            words = soIn      ? loginHint
                    : display ? "the PIN dialog was cancelled or could not be shown; " + loginHint
                              : "no display for the PIN dialog; " + loginHint;
            break;
        case common::ResultHint::LogIn:
            words = soIn ? loginHint : words + "; " + loginHint;
            break;
        case common::ResultHint::PinLocked:
            // kavokey unlock renews the user PIN only; the security
            // officer's takes the token maker's initialisation tool.
            words += m_hasSlot && m_so
                         ? "; a locked security officer PIN is renewed only by initialising "
                           "the token again with the maker's tool (kavotoken init on the soft "
                           "token)"
                         : "; the security officer can set a new one: kavokey unlock";
            break;
        case common::ResultHint::ListTokens:
            words += "; kavokey cards lists the tokens";
            break;
        case common::ResultHint::Module:
            words = ModuleProblem();
            break;
        case common::ResultHint::StoreDir: {
            const std::string problem = StoreSettingProblem();
            if (!problem.empty()) words = "the soft token cannot use its store: " + problem;
            break;
        }
        case common::ResultHint::None:
            break;
    }
    return words;
}

void Reporter::PinOf(unsigned long slot, PinOwner owner) const {
    m_hasSlot = true;
    m_slot = slot;
    m_so = owner == PinOwner::SecurityOfficer;
}

int Reporter::Print(const std::string &what, const std::string &words, int rc) const {
    return Failure(what, words, static_cast<unsigned>(rc), ResultName(rc));
}

int Reporter::FailWith(const std::string &what, const std::string &words, int rc) const {
    if (m_hasSlot) WarnAboutTries(m_slot, m_so, rc, *this);
    return Print(what, words, rc);
}

int Reporter::Fail(const std::string &what, int rc) const {
    if (m_hasSlot) WarnAboutTries(m_slot, m_so, rc, *this);
    return Print(what, Explain(rc), rc);
}

int Reporter::FailOpening(const std::string &what, int rc) const {
    if (rc != LAYER_ERR_CANCELLED) return Fail(what, rc);
    // Only the token dialog cancels an opening: several tokens are present
    // and none was named.
    const std::string choose = "name one with --label or --index (kavokey cards lists them)";
    return Print(what,
                 HaveDisplay() ? "the token dialog was cancelled or could not be shown; " + choose
                               : "several tokens are present and there is no display for the "
                                 "token dialog; " +
                                     choose,
                 rc);
}

}  // namespace kavokey
