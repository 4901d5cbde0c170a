// Verbs for logging in and managing PINs. The token's login state lasts only
// as long as the process: "login" can run a further verb after "--" in the
// same process, with the login in force.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PinInput.h"
#include "Verb.h"
#include "VerbSupport.h"
#include "kavokey_mp.h"

namespace {

using kavokey::CardChoice;
using kavokey::OwnedCard;

// Takes "--label L" and "--index N" out of args.
bool TakeCardChoice(std::vector<std::string> &args, CardChoice &choice) {
    for (size_t i = 0; i < args.size();) {
        if ((args[i] == "--label" || args[i] == "--index") && i + 1 < args.size()) {
            if (args[i] == "--label") {
                choice.label = args[i + 1];
            } else {
                char *end = nullptr;
                long n = std::strtol(args[i + 1].c_str(), &end, 10);
                if (*end != 0 || n < 0) {
                    std::fprintf(stderr, "kavokey: bad index '%s'\n", args[i + 1].c_str());
                    return false;
                }
                choice.index = static_cast<int>(n);
            }
            args.erase(args.begin() + static_cast<long>(i),
                       args.begin() + static_cast<long>(i) + 2);
        } else if (args[i] == "--label" || args[i] == "--index") {
            std::fprintf(stderr, "kavokey: %s needs a value\n", args[i].c_str());
            return false;
        } else {
            ++i;
        }
    }
    return true;
}

const char *CodeName(int code) {
    switch (code) {
        case 0xA0:
            return "CKR_PIN_INCORRECT";
        case 0xA1:
            return "CKR_PIN_INVALID";
        case 0xA2:
            return "CKR_PIN_LEN_RANGE";
        case 0xA3:
            return "CKR_PIN_EXPIRED";
        case 0xA4:
            return "CKR_PIN_LOCKED";
        case 0x101:
            return "CKR_USER_NOT_LOGGED_IN";
        case 0x103:
            return "CKR_USER_PIN_NOT_INITIALIZED";
        case 0xE0:
            return "CKR_TOKEN_NOT_PRESENT";
        case 0xB3:
            return "CKR_SESSION_HANDLE_INVALID";
        case KEY_ERR_NO_KEY:
            return "KEY_ERR_NO_KEY";
        case KEY_ERR_CONNECT:
            return "KEY_ERR_CONNECT";
        case KEY_ERR_PARAM:
            return "KEY_ERR_PARAM";
        case KEY_ERR_NOT_LOGIN:
            return "KEY_ERR_NOT_LOGIN";
        case LAYER_ERR_NO_MODULE:
            return "LAYER_ERR_NO_MODULE";
        case LAYER_ERR_CANCELLED:
            return "LAYER_ERR_CANCELLED";
        default:
            return nullptr;
    }
}

int Fail(const char *what, int code) {
    const char *name = CodeName(code);
    std::fprintf(stderr, "kavokey: %s failed: 0x%08x%s%s (%s)\n", what, static_cast<unsigned>(code),
                 name ? " " : "", name ? name : "", GetLastErrorMsg());
    return 1;
}

int Open(const CardChoice &choice, CardHandle *card) {
    int rc = kavokey::OpenChosenCard(choice, card);
    return rc == KEY_OK ? KEY_OK : Fail("opening the token", rc);
}

bool NoExtraArgs(const std::vector<std::string> &args) {
    if (args.empty()) return true;
    std::fprintf(stderr, "kavokey: unexpected argument '%s'\n", args[0].c_str());
    return false;
}

// Runs the verb named by chained[0] in this process.
int RunChained(const std::vector<std::string> &chained) {
    for (const auto &v : kavokey::Verbs()) {
        if (chained[0] == v.name)
            return v.run(std::vector<std::string>(chained.begin() + 1, chained.end()));
    }
    std::fprintf(stderr, "kavokey: unknown verb '%s'\n", chained[0].c_str());
    return 2;
}

int LoginVerb(const std::vector<std::string> &argv) {
    std::vector<std::string> args = argv;
    std::vector<std::string> chained;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") {
            chained.assign(args.begin() + static_cast<long>(i) + 1, args.end());
            args.resize(i);
            break;
        }
    }
    kavokey::PinSource source = kavokey::TakePinSource(args);
    CardChoice choice;
    if (!TakeCardChoice(args, choice)) return 2;
    int pinType = PIN_TYPE_USER;
    if (!args.empty() && args[0] == "--so") {
        pinType = PIN_TYPE_SO;
        args.erase(args.begin());
    }
    if (!NoExtraArgs(args)) return 2;

    OwnedCard owned;
    if (Open(choice, &owned.handle) != KEY_OK) return 1;
    CardHandle card = owned.handle;
    std::string error;
    int rc = KEY_OK;
    {
        kavokey::PinBuffer pin;
        if (!kavokey::ReadPin(source, pinType == PIN_TYPE_SO ? "SO PIN: " : "User PIN: ", pin,
                              error)) {
            std::fprintf(stderr, "kavokey: %s\n", error.c_str());
            return 1;
        }
        rc = VerifyPIN(card, pinType, pin.Data(), pin.Length());
    }
    if (rc != KEY_OK) return Fail("login", rc);
    // With a verb to follow, its output alone goes to standard output, so
    // that data it writes there stays clean.
    std::fprintf(chained.empty() ? stdout : stderr, "logged in as %s\n",
                 pinType == PIN_TYPE_SO ? "security officer" : "user");
    std::fflush(chained.empty() ? stdout : stderr);
    return chained.empty() ? 0 : RunChained(chained);
}

int LogoutVerb(const std::vector<std::string> &argv) {
    std::vector<std::string> args = argv;
    CardChoice choice;
    if (!TakeCardChoice(args, choice) || !NoExtraArgs(args)) return 2;
    OwnedCard owned;
    if (Open(choice, &owned.handle) != KEY_OK) return 1;
    CardHandle card = owned.handle;
    int rc = ResetPIN(card);
    // Logging out with nobody logged in is no failure for the user.
    if (rc != KEY_OK && rc != 0x101) return Fail("logout", rc);
    std::printf("logged out\n");
    return 0;
}

int LoginStateVerb(const std::vector<std::string> &argv) {
    std::vector<std::string> args = argv;
    CardChoice choice;
    if (!TakeCardChoice(args, choice) || !NoExtraArgs(args)) return 2;
    OwnedCard owned;
    if (Open(choice, &owned.handle) != KEY_OK) return 1;
    CardHandle card = owned.handle;
    int rc = IsUserPINVerified(card);
    if (rc == KEY_OK) {
        std::printf("user logged in\n");
        return 0;
    }
    if (rc == KEY_ERR_NOT_LOGIN) {
        std::printf("user not logged in\n");
        return 1;
    }
    return Fail("reading the login state", rc);
}

int ChangePinVerb(const std::vector<std::string> &argv) {
    std::vector<std::string> args = argv;
    kavokey::PinSource source = kavokey::TakePinSource(args);
    CardChoice choice;
    if (!TakeCardChoice(args, choice)) return 2;
    if (args.empty() || (args[0] != "user" && args[0] != "so")) {
        std::fprintf(stderr, "kavokey: change-pin needs 'user' or 'so'\n");
        return 2;
    }
    bool so = args[0] == "so";
    args.erase(args.begin());
    if (!NoExtraArgs(args)) return 2;

    OwnedCard owned;
    if (Open(choice, &owned.handle) != KEY_OK) return 1;
    CardHandle card = owned.handle;
    std::string error;
    kavokey::PinBuffer oldPin;
    kavokey::PinBuffer newPin;
    if (!kavokey::ReadPin(source, so ? "Current SO PIN: " : "Current user PIN: ", oldPin, error) ||
        !kavokey::ReadNewPin(source, so ? "New SO PIN: " : "New user PIN: ", newPin, error)) {
        std::fprintf(stderr, "kavokey: %s\n", error.c_str());
        return 1;
    }
    int rc = ChangePIN(card, so ? PIN_TYPE_SO : PIN_TYPE_USER, oldPin.Data(), oldPin.Length(),
                       newPin.Data(), newPin.Length());
    if (rc != KEY_OK) return Fail("change-pin", rc);
    std::printf("%s PIN changed\n", so ? "SO" : "user");
    return 0;
}

int UnlockVerb(const std::vector<std::string> &argv) {
    std::vector<std::string> args = argv;
    kavokey::PinSource source = kavokey::TakePinSource(args);
    CardChoice choice;
    if (!TakeCardChoice(args, choice) || !NoExtraArgs(args)) return 2;

    OwnedCard owned;
    if (Open(choice, &owned.handle) != KEY_OK) return 1;
    CardHandle card = owned.handle;
    std::string error;
    kavokey::PinBuffer soPin;
    kavokey::PinBuffer newPin;
    if (!kavokey::ReadPin(source, "SO PIN: ", soPin, error) ||
        !kavokey::ReadNewPin(source, "New user PIN: ", newPin, error)) {
        std::fprintf(stderr, "kavokey: %s\n", error.c_str());
        return 1;
    }
    int rc = UnLock(card, soPin.Data(), soPin.Length(), newPin.Data(), newPin.Length());
    if (rc != KEY_OK) return Fail("unlock", rc);
    std::printf("user PIN set and unblocked\n");
    return 0;
}

}  // namespace

KAVOKEY_VERB("login",
             "[--so] [--stdin] [--label L|--index N] [-- VERB ARGS...]  log in as user (or SO); "
             "run VERB with the login in force",
             LoginVerb);
KAVOKEY_VERB("logout", "[--label L|--index N]  end the login in force", LogoutVerb);
KAVOKEY_VERB("login-state", "[--label L|--index N]  show whether the user is logged in",
             LoginStateVerb);
KAVOKEY_VERB("change-pin", "user|so [--stdin] [--label L|--index N]  change the user or SO PIN",
             ChangePinVerb);
KAVOKEY_VERB("unlock", "[--stdin] [--label L|--index N]  set a new user PIN with the SO PIN",
             UnlockVerb);
