// kavotoken: creates and describes soft token stores, adds and removes
// slots, sets token figures, initialises tokens and plugs them in and out
// while applications run. PINs are read from the terminal without echo
// (each asked twice), or one a line from standard input; never from the
// command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/SlotMessage.h"
#include "softtoken/admin/StoreAdmin.h"
#include "softtoken/store/Store.h"
#include "softtoken/sys/SysFiles.h"

namespace {

const char kUsage[] =
    "usage: kavotoken [--dir DIR] COMMAND [ARGS]\n"
    "  create [--empty]              new store (with slot 1 unless --empty)\n"
    "  show                          slots and tokens of the store\n"
    "  add-slot ID [--fixed] [--absent] [--description TEXT]\n"
    "  remove-slot ID\n"
    "  set ID NAME=VALUE...          token figures: label, serial, manufacturer,\n"
    "                                model, hardware, firmware (M.m), public-memory,\n"
    "                                private-memory (bytes or 'unavailable'),\n"
    "                                retries, rsa-capacity, aux-record (16 hex\n"
    "                                digits), mechanisms (extra types, comma\n"
    "                                separated), maker-cipher (yes/no)\n"
    "  init ID LABEL                 initialise the token; asks for SO and user PIN\n"
    "  insert ID | remove ID         put the token in or take it out\n"
    "The store directory is DIR, else $KAVO_SOFTTOKEN_DIR, else the per-user one.\n";

// The set of tokens changed: running applications' token dialogs refill.
int SlotSetChanged() {
    platform::SendSlotMessage();
    return 0;
}

int Fail(const std::string &what, CK_RV rv) {
    std::fprintf(stderr, "kavotoken: %s failed (CK_RV 0x%08lX)\n", what.c_str(),
                 static_cast<unsigned long>(rv));
    return 1;
}

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

bool ParseUlong(const std::string &s, CK_ULONG &out) {
    if (s.empty()) return false;
    char *end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (*end != '\0' || v > static_cast<unsigned long long>(static_cast<CK_ULONG>(-1)))
        return false;
    out = static_cast<CK_ULONG>(v);
    return true;
}

bool ParseVersion(const std::string &s, CK_VERSION &v) {
    unsigned major = 0, minor = 0;
    char extra = 0;
    if (std::sscanf(s.c_str(), "%u.%u%c", &major, &minor, &extra) != 2 || major > 255 ||
        minor > 255)
        return false;
    v = CK_VERSION{static_cast<CK_BYTE>(major), static_cast<CK_BYTE>(minor)};
    return true;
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
    if (name == "retries") return ParseUlong(v, t.pinRetries);
    if (name == "rsa-capacity") return ParseUlong(v, t.rsaCapacity);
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

// At a terminal each PIN is asked twice; a script gives each one once.
bool AskPin(const char *what, std::string &pin) {
    std::string prompt = std::string("Enter ") + what + ": ";
    if (!kst::sys::ReadSecretLine(prompt.c_str(), pin)) {
        std::fprintf(stderr, "kavotoken: no %s given\n", what);
        return false;
    }
    if (!kst::sys::InputIsTerminal()) return true;
    std::string again;
    prompt = std::string("Repeat ") + what + ": ";
    if (!kst::sys::ReadSecretLine(prompt.c_str(), again)) return false;
    if (again != pin) {
        std::fputs("kavotoken: the two entries differ\n", stderr);
        return false;
    }
    return true;
}

int CmdSet(const std::string &dir, CK_SLOT_ID id, const std::vector<std::string> &args) {
    kst::Store store;
    CK_RV rv = store.Open(dir, false);
    if (rv != CKR_OK) return Fail("opening the store", rv);
    kst::SlotRow row;
    bool found = false;
    rv = store.LoadSlot(id, row, found);
    if (rv != CKR_OK || !found) return Fail("reading the slot", found ? rv : CKR_SLOT_ID_INVALID);
    store.Close();
    for (const std::string &a : args) {
        size_t eq = a.find('=');
        if (eq == std::string::npos || !SetFigure(row.token, a.substr(0, eq), a.substr(eq + 1))) {
            std::fprintf(stderr, "kavotoken: bad figure '%s'\n", a.c_str());
            return 2;
        }
    }
    rv = kst::StoreAdmin(dir).UpdateToken(id, row.token);
    return rv == CKR_OK ? 0 : Fail("set", rv);
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string dir;
    if (args.size() >= 2 && args[0] == "--dir") {
        dir = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return Usage();
    kst::StoreAdmin admin(dir);
    const std::string cmd = args[0];
    CK_ULONG id = 0;
    bool hasId = args.size() >= 2 && ParseUlong(args[1], id);

    if (cmd == "create") {
        bool empty = args.size() == 2 && args[1] == "--empty";
        if (args.size() > (empty ? 2u : 1u)) return Usage();
        CK_RV rv = admin.Create(!empty);
        if (rv != CKR_OK) return Fail("create", rv);
        std::printf("store in %s\n", admin.Dir().c_str());
        return 0;
    }
    if (cmd == "show") {
        std::string text;
        CK_RV rv = admin.Describe(text);
        if (rv != CKR_OK) return Fail("show", rv);
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    if (!hasId) return Usage();
    if (cmd == "add-slot") {
        kst::SlotSettings slot;
        slot.id = id;
        for (size_t i = 2; i < args.size(); ++i) {
            if (args[i] == "--fixed") {
                slot.removable = false;
            } else if (args[i] == "--absent") {
                slot.present = false;
            } else if (args[i] == "--description" && i + 1 < args.size()) {
                slot.description = args[++i];
            } else {
                return Usage();
            }
        }
        CK_RV rv = admin.AddSlot(slot);
        return rv == CKR_OK ? SlotSetChanged() : Fail("add-slot", rv);
    }
    if (cmd == "remove-slot" && args.size() == 2) {
        CK_RV rv = admin.RemoveSlot(id);
        return rv == CKR_OK ? SlotSetChanged() : Fail("remove-slot", rv);
    }
    if (cmd == "set" && args.size() >= 3)
        return CmdSet(admin.Dir(), id, std::vector<std::string>(args.begin() + 2, args.end()));
    if (cmd == "init" && args.size() == 3) {
        std::string so, user;
        if (!AskPin("SO PIN", so) || !AskPin("user PIN", user)) return 1;
        CK_RV rv = admin.InitToken(id, args[2], so, user);
        return rv == CKR_OK ? 0 : Fail("init", rv);
    }
    if ((cmd == "insert" || cmd == "remove") && args.size() == 2) {
        CK_RV rv = admin.SetPresent(id, cmd == "insert");
        return rv == CKR_OK ? SlotSetChanged() : Fail(cmd, rv);
    }
    return Usage();
}
