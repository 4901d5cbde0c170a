#include "Reporter.h"

#include <cstdio>
#include <cstdlib>

#include "PinWarning.h"
#include "common/Pkcs11Names.h"
#include "kavokey_mp.h"

namespace kavokey {

namespace {

// The library's PIN dialog needs a display; without one it answers as if
// the user had cancelled. Windows always has one.
bool HaveDisplay() {
#ifdef _WIN32
    return true;
#else
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
#endif
}

}  // namespace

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

std::string Reporter::Explain(int rc) const {
    const ResultInfo info = LookUpResult(rc);
    std::string words = info.words;
    const std::string loginHint = "run kavokey login -- " + Verb();
    const bool display = HaveDisplay();
    switch (info.hint) {
        case common::ResultHint::Prompt:
            // The library cannot tell a dialog the user cancelled from one
            // that could not be shown.
            words = display ? "the PIN dialog was cancelled or could not be shown; " + loginHint
                            : "no display for the PIN dialog; " + loginHint;
            break;
        case common::ResultHint::LogIn:
            words += "; " + loginHint;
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
