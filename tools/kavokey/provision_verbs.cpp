// kavokey verbs of token provisioning and information: init-token, blank
// and params.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "PinInput.h"
#include "TokenView.h"
#include "VerbSupport.h"
#include "Verbs.h"
#include "kavokey_mp.h"
#include "tools/common/Json.h"
#include "tools/common/Words.h"

namespace kavokey {

namespace {

// Asks before a token is erased; the answer is one line of standard input.
bool Confirm(const char *question) {
    std::fprintf(stderr, "%s [y/N] ", question);
    std::fflush(stderr);
    std::string answer;
    // An int, so that EOF stays distinct from a byte of 0xFF. End of input before an answer leaves
    // the text empty, which counts as no.
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') answer.push_back(static_cast<char>(c));
    // Input with CRLF line ends arrives as "yes\r", which would otherwise match none of the
    // accepted answers.
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    return answer == "y" || answer == "Y" || answer == "yes";
}

PinSource SourceOf(const Args &args) {
    return args.pinsFromStdin ? PinSource::Stdin : PinSource::Terminal;
}

// How the library answers a selector: with bytes of text, or with a
// decimal text (a number in JSON when it is one).
enum class Answer { Bytes, Decimal };

struct ParamRow {
    unsigned int selector;
    const char *name;  // as the text output shows it
    const char *key;   // as the JSON output names it
    Answer answer;
};

const ParamRow kParamRows[] = {
    {KAVO_PARAM_LABEL, "label", "label", Answer::Bytes},
    {KAVO_PARAM_FREE_MEMORY, "free memory", "free_memory", Answer::Decimal},
    {KAVO_PARAM_SERIAL, "serial number", "serial", Answer::Bytes},
    {KAVO_PARAM_MANUFACTURER, "manufacturer", "manufacturer", Answer::Bytes},
    {KAVO_PARAM_CERT_COUNT, "certificates", "certificates", Answer::Decimal},
    {KAVO_PARAM_AUX_BYTE3, "token record byte 3", "record_byte_3", Answer::Decimal},
    {KAVO_PARAM_TOTAL_PUBLIC_MEMORY, "total public memory", "total_public_memory", Answer::Decimal},
    {KAVO_PARAM_FREE_PUBLIC_MEMORY, "free public memory", "free_public_memory", Answer::Decimal},
    {KAVO_PARAM_TOTAL_PRIVATE_MEMORY, "total private memory", "total_private_memory",
     Answer::Decimal},
    {KAVO_PARAM_FREE_PRIVATE_MEMORY, "free private memory", "free_private_memory", Answer::Decimal},
    {KAVO_PARAM_HARDWARE_VERSION, "hardware version", "hardware_version", Answer::Decimal},
    {KAVO_PARAM_FREE_RSA_PAIRS, "free RSA key pairs", "free_rsa_pairs", Answer::Decimal},
    {KAVO_PARAM_AUX_BYTE2, "token record byte 2", "record_byte_2", Answer::Decimal},
};

// The answer as printable text: bytes up to the first zero, others escaped.
std::string Printable(const char *bytes, unsigned int length) {
    std::string text;
    // The length is checked before the byte is read, so an answer that fills its buffer needs no
    // terminator. The bytes 41 0A 42 00 come out as A\x0AB.
    for (unsigned int i = 0; i < length && bytes[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f) {
            text.push_back(static_cast<char>(c));
        } else {
            // An escape takes four characters and a terminator, so eight bytes are enough.
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

std::string PinStateText(const PinState &s) {
    // The flags are tested from the gravest down, because more than one may be set and just one
    // sentence is shown.
    if (s.locked) return "locked";
    if (s.finalTry) return "1 try left before it locks";
    if (s.countLow) return "wrong PINs were given since the last login";
    return "no wrong PIN since the last login";
}

void PinStateJson(kavotools::JsonWriter &json, const char *key, const PinState &s) {
    json.BeginObject(key)
        .Bool("count_low", s.countLow)
        .Bool("final_try", s.finalTry)
        .Bool("locked", s.locked)
        .EndObject();
}

}  // namespace

namespace {

// The token InitCard takes: the first of the library's list, as "cards"
// shows it at position 0.
struct FirstToken {
    std::string label;
    std::string serial;
    unsigned long slot = 0;
    unsigned int count = 0;  // tokens present
};

// 'LABEL' (serial S, slot N)
std::string Describe(const FirstToken &token) {
    return "'" + token.label + "' (serial " + token.serial + ", slot " +
           std::to_string(token.slot) + ")";
}

int ReadFirstToken(const Reporter &report, FirstToken &token) {
    int rc = GetCardCount(&token.count);
    if (rc != KEY_OK) return report.Fail("counting the tokens", rc);
    OwnedCard first;
    rc = OpenCardByIndex(&first.handle, 0);
    if (rc != KEY_OK) return report.Fail("opening the first token", rc);
    token.label = CardLabel(first.handle);
    token.serial = CardSerial(first.handle);
    token.slot = CardSlot(first.handle);
    CloseCard(first.handle);
    return kExitOk;
}

}  // namespace

int InitTokenVerb(const Args &args, const Reporter &report) {
    FirstToken token;
    if (ReadFirstToken(report, token) != kExitOk) return kExitFailure;
    // InitCard takes no token: it initialises the first one. With several
    // present the user names that one, so that none is erased by accident.
    const bool named = !args.card.label.empty() || args.card.index >= 0;
    if (named && !(args.card.index == 0 || (!args.card.label.empty() &&
                                            kavotools::LabelText(args.card.label) == token.label)))
        return report.Problem("InitCard initialises only the first token, " + Describe(token) +
                              ", not the one named; nothing done");
    if (token.count > 1 && !named && !args.first)
        return report.Problem(std::to_string(token.count) +
                              " tokens are present and InitCard initialises the first, " +
                              Describe(token) + ": confirm it with --first, or name it with -l " +
                              ShellWords({token.label}) + " or -n 0; nothing done");
    const std::string question = "Initialising erases every object on token " + Describe(token) +
                                 " and sets a new user PIN; its label is the token maker's to "
                                 "set (the soft token's: its configured label). Continue?";
    if (!args.yes && !Confirm(question.c_str()))
        return report.Problem("not confirmed; nothing done");
    PinBuffer pin;
    std::string error;
    if (!ReadNewPin(SourceOf(args), "new user PIN", pin, error)) return report.Problem(error);
    if (!NoInputLeftOrReport(args, report)) return kExitFailure;
    const int rc =
        InitCard(static_cast<int>(args.arg1), static_cast<unsigned int>(args.arg2), pin.Data(),
                 static_cast<unsigned int>(pin.Length()), static_cast<int>(args.arg5));
    if (rc != KEY_OK) return report.Fail("initialising token " + Describe(token), rc);
    FirstToken after;
    if (ReadFirstToken(report, after) != kExitOk) return kExitFailure;
    std::printf("token %s initialised; its label is now '%s'\n", Describe(token).c_str(),
                after.label.c_str());
    return kExitOk;
}

int BlankVerb(const Args &args, const Reporter &report) {
    OwnedCard owned;
    if (!OpenCardOrReport(args, report, owned)) return kExitFailure;
    if (!args.yes && !Confirm("Blanking erases every object on the token. Continue?"))
        return report.Problem("not confirmed; nothing done");
    PinBuffer soPin;
    std::string error;
    if (!ReadPin(SourceOf(args), "SO PIN", soPin, error)) return report.Problem(error);
    if (!NoInputLeftOrReport(args, report)) return kExitFailure;
    // Blanking uses the security officer PIN that this login leaves behind.
    report.PinOf(CardSlot(owned.handle), PinOwner::SecurityOfficer);
    int rc = VerifyPIN(owned.handle, PIN_TYPE_SO, soPin.Data(), soPin.Length());
    if (rc != KEY_OK) return report.Fail("logging in as security officer", rc);
    rc = KavoKeyBlank(owned.handle);
    if (rc != KEY_OK) return report.Fail("blanking the token", rc);
    // A blank token has no user PIN: it takes its next one from InitCard,
    // which initialises only the first token.
    const unsigned long slot = CardSlot(owned.handle);
    FirstToken first;
    std::string next = "next, give it a user PIN: kavokey init-token -l 'Mirel Token'";
    if (ReadFirstToken(report, first) == kExitOk && first.slot != slot)
        next =
            "next, give it a user PIN with kavokey init-token, which initialises only the "
            "first token (now " +
            Describe(first) + ")";
    std::printf("token blanked; label \"Mirel Token\"; %s\n", next.c_str());
    return kExitOk;
}

// A figure the token cannot tell: the library passes the module's
// CK_UNAVAILABLE_INFORMATION on as a negative decimal text.
bool Unavailable(const ParamRow &row, const std::string &value) {
    return row.answer == Answer::Decimal && !value.empty() && value[0] == '-';
}

int ParamsVerb(const Args &args, const Reporter &report) {
    OwnedCard owned;
    if (!OpenCardOrReport(args, report, owned)) return kExitFailure;
    kavotools::JsonWriter json;
    json.BeginObject();
    int failures = 0;
    // The questions the library could not answer, by key, with its code.
    std::vector<std::pair<const char *, int>> errors;
    for (const ParamRow &row : kParamRows) {
        char answer[64] = {};
        unsigned int length = sizeof(answer);
        const int rc = GetKavoKeyParam(owned.handle, row.selector, answer, &length, kParamUnused);
        if (rc != KEY_OK) {
            ++failures;
            errors.emplace_back(row.key, rc);
            if (args.json) {
                json.Null(row.key);
                continue;
            }
            const char *name = ResultName(rc);
            std::printf("%2u %-22s error: %s (0x%08X%s%s)\n", row.selector, row.name,
                        ResultWords(rc).c_str(), static_cast<unsigned>(rc), name ? ", " : "",
                        name ? name : "");
            continue;
        }
        if (length > sizeof(answer)) length = sizeof(answer);
        std::string bytes(answer, length);
        bytes = bytes.substr(0, bytes.find('\0'));
        if (row.selector == KAVO_PARAM_LABEL) bytes = kavotools::LabelText(bytes);
        const std::string value = Printable(bytes.data(), static_cast<unsigned>(bytes.size()));
        if (args.json) {
            char *end = nullptr;
            const long long number = std::strtoll(value.c_str(), &end, 10);
            if (Unavailable(row, value)) {
                json.Null(row.key);
            } else if (row.answer == Answer::Decimal && !value.empty() && *end == '\0') {
                json.Number(row.key, number);
            } else {
                // The bytes themselves: the writer has one encoding for
                // every label and name it is given.
                json.String(row.key, bytes);
            }
        } else if (Unavailable(row, value)) {
            std::printf("%2u %-22s unavailable\n", row.selector, row.name);
        } else if (row.answer == Answer::Bytes) {
            std::printf("%2u %-22s \"%s\" (%u bytes)\n", row.selector, row.name, value.c_str(),
                        length);
        } else {
            std::printf("%2u %-22s %s\n", row.selector, row.name, value.c_str());
        }
    }
    PinState user, so;
    const bool pins = TokenView().PinStates(CardSlot(owned.handle), user, so);
    if (args.json) {
        if (pins) {
            PinStateJson(json, "user_pin", user);
            PinStateJson(json, "so_pin", so);
        }
        json.BeginObject("errors");
        for (const auto &error : errors) {
            const char *name = ResultName(error.second);
            json.BeginObject(error.first).Number("code", static_cast<unsigned>(error.second));
            (name ? json.String("name", name) : json.Null("name")).EndObject();
        }
        json.EndObject().Number("failed_queries", failures).EndObject();
        std::fputs(json.Text().c_str(), stdout);
    } else if (pins) {
        std::printf("   %-22s %s\n", "user PIN", PinStateText(user).c_str());
        std::printf("   %-22s %s\n", "SO PIN", PinStateText(so).c_str());
    }
    if (failures == 0) return kExitOk;
    const std::string said =
        std::to_string(failures) + " of the token's parameters could not be read";
    // One figure the library cannot give does not fail the report, unless
    // the caller wants every one of them.
    if (args.strict) return report.Problem(said + " (--strict)");
    report.Warn(said);
    return kExitOk;
}

}  // namespace kavokey
