// Verbs for logging in and managing PINs. The token's login state lasts only
// as long as the process: "login" runs further verbs after "--" in the same
// process, with the login in force.
#include <cstdio>
#include <string>

#include "PinInput.h"
#include "VerbSupport.h"
#include "Verbs.h"
#include "kavokey_mp.h"
#include "tools/common/Json.h"

namespace kavokey {

namespace {

// A PIN the token holds, or a new one, which is given twice.
enum class PinEntry { Current, New };

bool ReadOrReport(PinSource source, const char *role, PinBuffer &pin, const Reporter &report,
                  PinEntry entry = PinEntry::Current) {
    std::string error;
    const bool ok = entry == PinEntry::New ? ReadNewPin(source, role, pin, error)
                                           : ReadPin(source, role, pin, error);
    if (!ok) report.Problem(error);
    return ok;
}

PinSource SourceOf(const Args &args) {
    return args.pinsFromStdin ? PinSource::Stdin : PinSource::Terminal;
}

PinOwner OwnerOf(bool so) { return so ? PinOwner::SecurityOfficer : PinOwner::User; }

// The token a login opened as the verbs after it name it: as the options
// did, or, when the library chose (one token, or the user in the token
// dialog), by its position, so that they open the same token without a
// second choice.
CardChoice ChoiceOf(const Args &args, CardHandle card) {
    if (!args.card.label.empty() || args.card.index >= 0) return args.card;
    CardChoice choice;
    unsigned int count = 0;
    if (GetCardCount(&count) != KEY_OK || count < 2) return choice;
    for (unsigned int i = 0; i < count && choice.index < 0; ++i) {
        OwnedCard other;
        if (OpenCardByIndex(&other.handle, static_cast<int>(i)) != KEY_OK) continue;
        if (CardSlot(other.handle) == CardSlot(card)) choice.index = static_cast<int>(i);
        CloseCard(other.handle);
    }
    return choice;
}

}  // namespace

int LoginVerb(const Args &args, const Reporter &report) {
    OwnedCard owned;
    if (!OpenCardOrReport(args, report, owned)) return kExitFailure;
    const int pinType = args.so ? PIN_TYPE_SO : PIN_TYPE_USER;
    report.PinOf(CardSlot(owned.handle), OwnerOf(args.so));
    const char *who = args.so ? "security officer" : "user";
    int rc = KEY_OK;
    {
        PinBuffer pin;
        if (!ReadOrReport(SourceOf(args), args.so ? "SO PIN" : "user PIN", pin, report))
            return kExitFailure;
        // Alone, the login takes one line; in a chain the verbs after it
        // read theirs.
        if (args.chain.empty() && !NoInputLeftOrReport(args, report)) return kExitFailure;
        rc = VerifyPIN(owned.handle, pinType, pin.Data(), pin.Length());
    }
    if (rc != KEY_OK) return report.Fail(std::string("logging in as ") + who, rc);
    SetLoginInForce(args.so ? LoginInForce::SecurityOfficer : LoginInForce::User);
    if (args.chain.empty()) {
        // Nothing to run: the login ends with this process.
        std::printf(
            "%s PIN accepted; the login ends with this command (run kavokey login -- "
            "VERB to use it)\n",
            args.so ? "SO" : "user");
        return kExitOk;
    }
    // The verbs' own output alone goes to standard output, so that data
    // they write there stays clean.
    std::fprintf(stderr, "logged in as %s\n", who);
    std::fflush(stderr);
    return RunChain(args.chain, ChoiceOf(args, owned.handle), args.pinsFromStdin);
}

int LogoutVerb(const Args &args, const Reporter &report) {
    OwnedCard owned;
    if (!OpenCardOrReport(args, report, owned)) return kExitFailure;
    const int rc = ResetPIN(owned.handle);
    if (rc == 0x101) {  // CKR_USER_NOT_LOGGED_IN
        std::printf("nobody was logged in\n");
        return kExitOk;
    }
    if (rc != KEY_OK) return report.Fail("logging out", rc);
    std::printf("logged out\n");
    return kExitOk;
}

int LoginStateVerb(const Args &args, const Reporter &report) {
    OwnedCard owned;
    if (!OpenCardOrReport(args, report, owned)) return kExitFailure;
    const int rc = IsUserPINVerified(owned.handle);
    if (rc != KEY_OK && rc != KEY_ERR_NOT_LOGIN) return report.Fail("reading the login state", rc);
    const bool in = rc == KEY_OK;
    if (args.json) {
        kavotools::JsonWriter json;
        json.BeginObject().Bool("user_logged_in", in).EndObject();
        std::fputs(json.Text().c_str(), stdout);
    } else {
        std::printf(in ? "user logged in\n" : "user not logged in\n");
    }
    return in ? kExitOk : kExitFailure;
}

bool CheckChangePin(const Args &args, std::string &error) {
    if (args.operands[0] == "user" || args.operands[0] == "so") return true;
    error = "say whose PIN: user or so";
    return false;
}

int ChangePinVerb(const Args &args, const Reporter &report) {
    const bool so = args.operands[0] == "so";
    OwnedCard owned;
    if (!OpenCardOrReport(args, report, owned)) return kExitFailure;
    PinBuffer oldPin;
    PinBuffer newPin;
    if (!ReadOrReport(SourceOf(args), so ? "current SO PIN" : "current user PIN", oldPin, report) ||
        !ReadOrReport(SourceOf(args), so ? "new SO PIN" : "new user PIN", newPin, report,
                      PinEntry::New) ||
        !NoInputLeftOrReport(args, report))
        return kExitFailure;
    report.PinOf(CardSlot(owned.handle), OwnerOf(so));
    const int rc = ChangePIN(owned.handle, so ? PIN_TYPE_SO : PIN_TYPE_USER, oldPin.Data(),
                             oldPin.Length(), newPin.Data(), newPin.Length());
    if (rc != KEY_OK) return report.Fail(so ? "changing the SO PIN" : "changing the user PIN", rc);
    std::printf("%s PIN changed\n", so ? "SO" : "user");
    return kExitOk;
}

int UnlockVerb(const Args &args, const Reporter &report) {
    OwnedCard owned;
    if (!OpenCardOrReport(args, report, owned)) return kExitFailure;
    PinBuffer soPin;
    PinBuffer newPin;
    if (!ReadOrReport(SourceOf(args), "SO PIN", soPin, report) ||
        !ReadOrReport(SourceOf(args), "new user PIN", newPin, report, PinEntry::New) ||
        !NoInputLeftOrReport(args, report))
        return kExitFailure;
    report.PinOf(CardSlot(owned.handle), PinOwner::SecurityOfficer);
    const int rc =
        UnLock(owned.handle, soPin.Data(), soPin.Length(), newPin.Data(), newPin.Length());
    if (rc != KEY_OK) return report.Fail("setting a new user PIN with the SO PIN", rc);
    std::printf("user PIN set and unblocked\n");
    return kExitOk;
}

}  // namespace kavokey
