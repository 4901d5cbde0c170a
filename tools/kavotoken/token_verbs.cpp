// kavotoken commands on a slot's token: its figures (set) and its
// initialisation (init). PINs are read from the terminal without echo, each
// asked twice, or one a line from standard input; never from the command
// line.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "Verbs.h"
#include "softtoken/admin/StoreAdmin.h"
#include "softtoken/store/Store.h"
#include "softtoken/sys/SysFiles.h"

namespace kavotoken {

namespace {

// Store::Open's second argument: the store must exist already.
constexpr bool kExistingStore = false;

bool ParseVersion(const std::string &s, CK_VERSION &v) {
    unsigned major = 0, minor = 0;
    char extra = 0;
    if (std::sscanf(s.c_str(), "%u.%u%c", &major, &minor, &extra) != 2 || major > 255 ||
        minor > 255)
        return false;
    v = CK_VERSION{static_cast<CK_BYTE>(major), static_cast<CK_BYTE>(minor)};
    return true;
}

// A figure of the token that must be a whole number from min to max (given
// in decimal, or 0x hexadecimal as ParseUlong takes it); a minus sign is
// refused, not wrapped round.
bool ParseRange(const std::string &s, CK_ULONG min, CK_ULONG max, CK_ULONG &out) {
    CK_ULONG value = 0;
    if (s.empty() || s[0] == '-' || s[0] == '+' || !ParseUlong(s, value)) return false;
    if (value < min || value > max) return false;
    out = value;
    return true;
}

// What the figures with a range take, for the message of a refused one.
struct FigureRange {
    const char *name;
    CK_ULONG min;
    CK_ULONG max;
};
const FigureRange kRanges[] = {
    {"retries", 1, 255},
    {"rsa-capacity", 0, 1000000},
};

const FigureRange *RangeOf(const std::string &name) {
    for (const FigureRange &range : kRanges) {
        if (name == range.name) return &range;
    }
    return nullptr;
}

bool ParseMemory(const std::string &s, CK_ULONG &out) {
    if (s == "unavailable") {
        out = CK_UNAVAILABLE_INFORMATION;
        return true;
    }
    return ParseUlong(s, out);
}

bool SetFigure(kst::TokenSettings &t, const std::string &name, const std::string &v) {
    if (name == "label") return t.label = v, v.size() <= 32;
    if (name == "serial") return t.serial = v, v.size() <= 16;
    if (name == "manufacturer") return t.manufacturer = v, v.size() <= 32;
    if (name == "model") return t.model = v, v.size() <= 16;
    if (name == "hardware") return ParseVersion(v, t.hardware);
    if (name == "firmware") return ParseVersion(v, t.firmware);
    if (name == "public-memory") return ParseMemory(v, t.totalPublicMemory);
    if (name == "private-memory") return ParseMemory(v, t.totalPrivateMemory);
    if (const FigureRange *range = RangeOf(name))
        return ParseRange(v, range->min, range->max,
                          name == "retries" ? t.pinRetries : t.rsaCapacity);
    if (name == "maker-cipher") {
        t.listSsf = v == "yes";
        return v == "yes" || v == "no";
    }
    if (name == "aux-record") {
        if (v.size() != 16) return false;
        for (size_t i = 0; i < 8; ++i) {
            CK_ULONG b = 0;
            if (!ParseUlong("0x" + v.substr(2 * i, 2), b)) return false;
            t.auxRecord[i] = static_cast<unsigned char>(b);
        }
        return true;
    }
    if (name == "mechanisms") {
        t.extraMechanisms.clear();
        size_t start = 0;
        while (start < v.size()) {
            size_t comma = v.find(',', start);
            std::string item = v.substr(start, comma == std::string::npos ? comma : comma - start);
            CK_ULONG m = 0;
            if (!ParseUlong(item, m)) return false;
            t.extraMechanisms.push_back(m);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return true;
    }
    return false;
}

// The NAME=VALUE figures after the slot ID.
std::vector<std::string> Figures(const Args &args) {
    return std::vector<std::string>(args.operands.begin() + 1, args.operands.end());
}

// Each PIN is given twice, the PIN and its repeat, at a terminal and on
// standard input alike, so that a script's lines are read as a user's
// answers are.
bool AskPin(const char *what, std::string &pin, const Reporter &report) {
    std::string prompt = std::string("Enter ") + what + ": ";
    if (!kst::sys::ReadSecretLine(prompt.c_str(), pin)) {
        report.Problem(std::string("no ") + what + " given");
        return false;
    }
    if (pin.empty()) {
        report.Problem(std::string("the ") + what + " is empty");
        return false;
    }
    std::string again;
    prompt = std::string("Repeat ") + what + ": ";
    if (!kst::sys::ReadSecretLine(prompt.c_str(), again)) {
        report.Problem(std::string("no repeat of the ") + what +
                       " given (each PIN comes twice, on standard input too)");
        return false;
    }
    if (again != pin) {
        report.Problem(std::string("the ") + what + " and its repeat differ");
        return false;
    }
    return true;
}

// After the PINs read from standard input: more lines are refused, as
// entries the command does not take.
bool NoInputLeft(const Reporter &report) {
    if (kst::sys::InputIsTerminal() || std::cin.peek() == std::char_traits<char>::eof())
        return true;
    report.Problem(
        "standard input holds more lines than init takes (SO PIN, its repeat, user PIN, its "
        "repeat); nothing was changed");
    return false;
}

}  // namespace

bool CheckSet(const Args &args, std::string &error) {
    if (args.operands.size() < 2) {
        error = "give NAME=VALUE figures";
        return false;
    }
    for (const std::string &a : Figures(args)) {
        size_t eq = a.find('=');
        kst::TokenSettings probe;
        if (eq == std::string::npos || !SetFigure(probe, a.substr(0, eq), a.substr(eq + 1))) {
            error = "bad figure '" + a + "'";
            if (eq != std::string::npos) {
                if (const FigureRange *range = RangeOf(a.substr(0, eq)))
                    error += std::string(": ") + range->name + " takes a whole number from " +
                             std::to_string(range->min) + " to " + std::to_string(range->max);
            }
            return false;
        }
    }
    return true;
}

int SetVerb(const Args &args, const Reporter &report) {
    const CK_SLOT_ID id = args.slot;
    const std::vector<std::string> figures = Figures(args);
    kst::Store store;
    CK_RV rv = store.Open(args.dir, kExistingStore);
    if (rv != CKR_OK) return report.Fail("opening the store", rv);
    kst::SlotRow row;
    bool found = false;
    rv = store.LoadSlot(id, row, found);
    if (rv != CKR_OK) return report.Fail("reading slot " + std::to_string(id), rv);
    if (!found) return report.Fail("finding slot " + std::to_string(id), CKR_SLOT_ID_INVALID);
    store.Close();
    bool label = false;
    for (const std::string &a : figures) {
        size_t eq = a.find('=');
        SetFigure(row.token, a.substr(0, eq), a.substr(eq + 1));
        label = label || a.substr(0, eq) == "label";
    }
    rv = kst::StoreAdmin(args.dir).UpdateToken(id, row.token);
    if (rv != CKR_OK) return report.Fail("saving the figures of slot " + std::to_string(id), rv);
    // An initialised token reports the label it was initialised with.
    if (label && row.initialized) {
        std::string current(row.label.begin(), row.label.end());
        while (!current.empty() && current.back() == ' ') current.pop_back();
        std::printf(
            "slot %lu: the label \"%s\" applies at the token's next initialisation; "
            "it is \"%s\" until then\n",
            static_cast<unsigned long>(id), row.token.label.c_str(), current.c_str());
        if (figures.size() > 1)
            std::printf("slot %lu: the other figures apply now (at the applications' next call)\n",
                        static_cast<unsigned long>(id));
    } else {
        std::printf("slot %lu: set; applies now (at the applications' next call)\n",
                    static_cast<unsigned long>(id));
    }
    return kExitOk;
}

bool CheckInit(const Args &args, std::string &error) {
    if (args.operands.size() != 2) {
        error = "give the slot ID and the label";
        return false;
    }
    if (args.operands[1].size() > 32) {
        error = "the label has " + std::to_string(args.operands[1].size()) +
                " bytes; a token label takes at most 32";
        return false;
    }
    return true;
}

int InitVerb(const Args &args, const Reporter &report) {
    const std::string &label = args.operands[1];
    std::string so, user;
    if (!AskPin("SO PIN", so, report) || !AskPin("user PIN", user, report) || !NoInputLeft(report))
        return kExitFailure;
    kst::StoreAdmin admin(args.dir);
    CK_RV rv = admin.InitToken(args.slot, label, so, user);
    if (rv != CKR_OK) return report.Fail("initialising the token of slot " + args.operands[0], rv);
    // The label becomes the token's configured one too, which the maker's
    // initialisation (kavokey init-token, InitCard) gives it again.
    kst::Store store;
    kst::SlotRow row;
    bool found = false;
    rv = store.Open(args.dir, kExistingStore);
    if (rv == CKR_OK) rv = store.LoadSlot(args.slot, row, found);
    store.Close();
    if (rv == CKR_OK && found) {
        row.token.label = label;
        rv = admin.UpdateToken(args.slot, row.token);
    }
    if (rv != CKR_OK)
        return report.Fail("keeping the label of slot " + args.operands[0] + " as configured", rv);
    std::printf("slot %s: token initialised, label \"%s\"\n", args.operands[0].c_str(),
                label.c_str());
    return kExitOk;
}

}  // namespace kavotoken
