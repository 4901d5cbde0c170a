// kavokey verbs of token provisioning and information: init-token, blank
// and params.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PinInput.h"
#include "Verb.h"
#include "VerbSupport.h"
#include "kavokey_mp.h"

namespace {

using kavokey::Fail;
using kavokey::OwnedCard;

// Removes the flag from args; whether it was there.
bool TakeFlag(std::vector<std::string> &args, const char *flag) {
    bool found = false;
    for (auto it = args.begin(); it != args.end();) {
        if (*it == flag) {
            it = args.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found;
}

// Removes "--name value" from args into value; false when the value is missing.
bool TakeOption(std::vector<std::string> &args, const char *name, std::string &value) {
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it != name) continue;
        if (it + 1 == args.end()) return false;
        value = *(it + 1);
        args.erase(it, it + 2);
        return true;
    }
    return true;
}

bool ParseNumber(const std::string &text, long &value) {
    if (text.empty()) return false;
    char *end = nullptr;
    value = std::strtol(text.c_str(), &end, 0);
    return end != nullptr && *end == '\0';
}

// Asks before a token is erased; the answer is one line of standard input.
bool Confirm(const char *question) {
    std::fprintf(stderr, "%s [y/N] ", question);
    std::fflush(stderr);
    std::string answer;
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') answer.push_back(static_cast<char>(c));
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    return answer == "y" || answer == "Y" || answer == "yes";
}

// Which token a verb works on: "--label L", "--index N", or the only one.
struct CardChoice {
    std::string label;
    std::string index;
};

bool TakeCardChoice(std::vector<std::string> &args, CardChoice &choice) {
    return TakeOption(args, "--label", choice.label) && TakeOption(args, "--index", choice.index);
}

int OpenToken(const CardChoice &choice, CardHandle *card) {
    if (!choice.label.empty()) return OpenSpecCard(card, choice.label.c_str());
    if (!choice.index.empty()) {
        long index = 0;
        if (!ParseNumber(choice.index, index) || index < 0) return KEY_ERR_PARAM;
        return OpenCardByIndex(card, static_cast<int>(index));
    }
    return OpenCard(card);
}

int InitTokenVerb(const std::vector<std::string> &argv) {
    std::vector<std::string> args = argv;
    kavokey::PinSource source = kavokey::TakePinSource(args);
    bool yes = TakeFlag(args, "--yes");
    std::string arg1 = "1", arg2 = "1", arg5 = "1";
    if (!TakeOption(args, "--arg1", arg1) || !TakeOption(args, "--arg2", arg2) ||
        !TakeOption(args, "--arg5", arg5) || !args.empty()) {
        std::fprintf(stderr, "kavokey init-token: unexpected arguments\n");
        return 2;
    }
    long a1 = 0, a2 = 0, a5 = 0;
    if (!ParseNumber(arg1, a1) || !ParseNumber(arg2, a2) || !ParseNumber(arg5, a5)) {
        std::fprintf(stderr, "kavokey init-token: the --arg values are numbers\n");
        return 2;
    }
    if (!yes && !Confirm("Initialising erases every object on the first token. Continue?")) {
        std::fprintf(stderr, "kavokey init-token: nothing done\n");
        return 1;
    }
    kavokey::PinBuffer pin;
    std::string error;
    if (!kavokey::ReadNewPin(source, "New user PIN: ", pin, error)) {
        std::fprintf(stderr, "kavokey init-token: %s\n", error.c_str());
        return 1;
    }
    int rc = InitCard(static_cast<int>(a1), static_cast<unsigned int>(a2), pin.Data(),
                      static_cast<unsigned int>(pin.Length()), static_cast<int>(a5));
    if (rc != KEY_OK) return Fail("InitCard", rc);
    std::printf("token initialised\n");
    return 0;
}

int BlankVerb(const std::vector<std::string> &argv) {
    std::vector<std::string> args = argv;
    kavokey::PinSource source = kavokey::TakePinSource(args);
    bool yes = TakeFlag(args, "--yes");
    CardChoice choice;
    if (!TakeCardChoice(args, choice) || !args.empty()) {
        std::fprintf(stderr, "kavokey blank: unexpected arguments\n");
        return 2;
    }
    OwnedCard owned;
    int rc = OpenToken(choice, &owned.handle);
    if (rc != KEY_OK) return Fail("opening the token", rc);
    CardHandle card = owned.handle;
    if (!yes && !Confirm("Blanking erases every object on the token. Continue?")) {
        std::fprintf(stderr, "kavokey blank: nothing done\n");
        return 1;
    }
    kavokey::PinBuffer soPin;
    std::string error;
    if (!kavokey::ReadPin(source, "Security officer PIN: ", soPin, error)) {
        std::fprintf(stderr, "kavokey blank: %s\n", error.c_str());
        return 1;
    }
    // Blanking uses the security officer PIN that this login leaves behind.
    rc = VerifyPIN(card, PIN_TYPE_SO, soPin.Data(), soPin.Length());
    if (rc != KEY_OK) return Fail("security officer login", rc);
    rc = KavoKeyBlank(card);
    if (rc != KEY_OK) return Fail("KavoKeyBlank", rc);
    std::printf("token blanked; label \"Mirel Token\"\n");
    return 0;
}

struct ParamRow {
    unsigned int selector;
    const char *name;
    bool text;  // an answer of bytes rather than a decimal text
};

const ParamRow kParamRows[] = {
    {KAVO_PARAM_LABEL, "label", true},
    {KAVO_PARAM_FREE_MEMORY, "free memory", false},
    {KAVO_PARAM_SERIAL, "serial number", true},
    {KAVO_PARAM_MANUFACTURER, "manufacturer", true},
    {KAVO_PARAM_CERT_COUNT, "certificates", false},
    {KAVO_PARAM_AUX_BYTE3, "token record byte 3", false},
    {KAVO_PARAM_TOTAL_PUBLIC_MEMORY, "total public memory", false},
    {KAVO_PARAM_FREE_PUBLIC_MEMORY, "free public memory", false},
    {KAVO_PARAM_TOTAL_PRIVATE_MEMORY, "total private memory", false},
    {KAVO_PARAM_FREE_PRIVATE_MEMORY, "free private memory", false},
    {KAVO_PARAM_HARDWARE_VERSION, "hardware version", false},
    {KAVO_PARAM_FREE_RSA_PAIRS, "free RSA key pairs", false},
    {KAVO_PARAM_AUX_BYTE2, "token record byte 2", false},
};

// The answer as printable text: bytes up to the first zero, others escaped.
std::string Printable(const char *bytes, unsigned int length) {
    std::string text;
    for (unsigned int i = 0; i < length && bytes[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f) {
            text.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

int ParamsVerb(const std::vector<std::string> &argv) {
    std::vector<std::string> args = argv;
    CardChoice choice;
    if (!TakeCardChoice(args, choice) || !args.empty()) {
        std::fprintf(stderr, "kavokey params: unexpected arguments\n");
        return 2;
    }
    OwnedCard owned;
    int rc = OpenToken(choice, &owned.handle);
    if (rc != KEY_OK) return Fail("opening the token", rc);
    CardHandle card = owned.handle;
    int failures = 0;
    for (const ParamRow &row : kParamRows) {
        char answer[64] = {};
        unsigned int length = sizeof(answer);
        rc = GetKavoKeyParam(card, row.selector, answer, &length, 0);
        if (rc != KEY_OK) {
            std::printf("%2u %-22s error 0x%08X (%s)\n", row.selector, row.name,
                        static_cast<unsigned>(rc), GetLastErrorMsg());
            ++failures;
            continue;
        }
        std::string value = Printable(answer, length);
        if (row.text) {
            std::printf("%2u %-22s \"%s\" (%u bytes)\n", row.selector, row.name, value.c_str(),
                        length);
        } else {
            std::printf("%2u %-22s %s\n", row.selector, row.name, value.c_str());
        }
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

KAVOKEY_VERB("init-token",
             "[--yes] [--stdin] [--arg1 N] [--arg2 N] [--arg5 N]  initialise the first token "
             "(erases it)",
             InitTokenVerb);
KAVOKEY_VERB("blank",
             "[--yes] [--stdin] [--label L|--index N]  blank a token with the SO PIN (erases it)",
             BlankVerb);
KAVOKEY_VERB("params", "[--label L|--index N]  report every parameter of a token", ParamsVerb);
