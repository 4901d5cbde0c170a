#include "Reporter.h"

#include <cstdio>
#include <cstdlib>

#include "PinWarning.h"
#include "kavokey_mp.h"
#include "tools/common/Pkcs11Names.h"

namespace kavokey {

namespace {

struct ResultRow {
    int code;
    const char *name;
    const char *words;
};

// The library's own codes. KEY_ERR_PARAM covers every argument the library
// refuses, a too small buffer of the caller included.
const ResultRow kLibraryCodes[] = {
    {KEY_OK, "KEY_OK", "success"},
    {KEY_ERR_FAILED, "KEY_ERR_FAILED", "operation not available"},
    {KEY_ERR_NO_KEY, "KEY_ERR_NO_KEY",
     "no token found (none plugged in, or none of that label or position)"},
    {KEY_ERR_CONNECT, "KEY_ERR_CONNECT", "the token could not be reached"},
    {KEY_ERR_PARAM, "KEY_ERR_PARAM", "the library refused an argument or the buffer was too small"},
    {KEY_ERR_PIN, "KEY_ERR_PIN", "wrong PIN"},
    {KEY_ERR_NOT_LOGIN, "KEY_ERR_NOT_LOGIN", "nobody is logged in"},
    {KEY_ERR_BUFFER, "KEY_ERR_BUFFER", "buffer too small"},
    {KEY_ERR_PFX, "KEY_ERR_PFX", "wrong password or damaged PKCS#12 data"},
    {KEY_ERR_RSA_KEY, "KEY_ERR_RSA_KEY", "RSA key data invalid"},
    {KEY_ERR_FILE_EXISTS, "KEY_ERR_FILE_EXISTS", "a file of that name exists already"},
    {LAYER_ERR_NO_MODULE, "LAYER_ERR_NO_MODULE", "the token module could not be loaded"},
    {LAYER_ERR_CANCELLED, "LAYER_ERR_CANCELLED", "the prompt was cancelled"},
    {LAYER_ERR_BAD_CERT, "LAYER_ERR_BAD_CERT", "the certificate cannot be read"},
    {LAYER_ERR_NOT_FOUND, "LAYER_ERR_NOT_FOUND",
     "no such object on the token (container or key spec)"},
    {LAYER_ERR_SYMKEY, "LAYER_ERR_SYMKEY", "the secret key could not be made on the token"},
    {LAYER_ERR_NO_FILE, "LAYER_ERR_NO_FILE", "no such file on the token"},
};

const ResultRow *LibraryRow(int rc) {
    for (const ResultRow &row : kLibraryCodes) {
        if (row.code == rc) return &row;
    }
    return nullptr;
}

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

const char *ResultName(int rc) {
    if (const ResultRow *row = LibraryRow(rc)) return row->name;
    return kavotools::CkrName(static_cast<unsigned long>(static_cast<unsigned int>(rc)));
}

std::string ResultWords(int rc) {
    if (const ResultRow *row = LibraryRow(rc)) return row->words;
    if (const char *words =
            kavotools::CkrWords(static_cast<unsigned long>(static_cast<unsigned int>(rc))))
        return words;
    if (kavotools::CkrName(static_cast<unsigned long>(static_cast<unsigned int>(rc))))
        return "the token module refused it";
    return "unknown result code";
}

std::string Reporter::Explain(int rc) const {
    std::string words = ResultWords(rc);
    const std::string loginHint = "run kavokey login -- " + Verb();
    const bool display = HaveDisplay();
    switch (rc) {
        case LAYER_ERR_CANCELLED:
            // The library cannot tell a dialog the user cancelled from one
            // that could not be shown.
            words = display ? "the PIN dialog was cancelled or could not be shown; " + loginHint
                            : "no display for the PIN dialog; " + loginHint;
            break;
        case KEY_ERR_NOT_LOGIN:
        case 0x101:  // CKR_USER_NOT_LOGGED_IN
            words += "; " + loginHint;
            break;
        case 0xA4:  // CKR_PIN_LOCKED
            // kavokey unlock renews the user PIN only; the security
            // officer's takes the token maker's initialisation tool.
            words += m_hasSlot && m_so
                         ? "; a locked security officer PIN is renewed only by initialising "
                           "the token again with the maker's tool (kavotoken init on the soft "
                           "token)"
                         : "; the security officer can set a new one: kavokey unlock";
            break;
        case KEY_ERR_NO_KEY:
            words += "; kavokey cards lists the tokens";
            break;
        default:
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
