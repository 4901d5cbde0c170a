// The exports that no kavokey verb drives, called as an application calls
// them, for the token table (tests/stacks/token-table.sh). Each command
// prints "rc=0x........" and, when that is not KEY_OK, the code's name
// where it is a PKCS#11 one and GetLastErrorMsg()'s text; it exits 0 when
// the export answered KEY_OK.
//   kavo_table_calls closecard LABEL
//   kavo_table_calls initcardspace LABEL SO-PIN NEW-USER-PIN
//   kavo_table_calls initcardex
//   kavo_table_calls ssf LABEL USER-PIN ENCRYPTED-KEY-FILE KEY-FILE
//   kavo_table_calls lasterror LABEL
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/Pkcs11Names.h"
#include "kavokey_mp.h"

namespace {

using Bytes = std::vector<unsigned char>;

bool ReadFile(const char *path, Bytes *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

const unsigned char *Text(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

int Report(int rc) {
    std::printf("rc=0x%08X\n", static_cast<unsigned>(rc));
    if (rc != KEY_OK) {
        const char *name = common::CkrName(static_cast<unsigned long>(rc));
        const char *words = common::CkrWords(static_cast<unsigned long>(rc));
        const char *msg = GetLastErrorMsg();
        std::printf("name=%s\nwords=%s\nmessage=%s\n", name != nullptr ? name : "",
                    words != nullptr ? words : "", msg != nullptr ? msg : "");
    }
    return rc == KEY_OK ? 0 : 1;
}

// The card of the token labelled `label`, or the code of the failed opening.
int Open(const char *label, CardHandle *card) { return OpenSpecCard(card, label); }

int Login(CardHandle card, int type, const char *pin) {
    return VerifyPIN(card, type, Text(pin), static_cast<int>(std::strlen(pin)));
}

int Run(int argc, char **argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    CardHandle card = nullptr;
    int rc = KEY_OK;
    if (cmd == "initcardex" && argc == 2) return Report(InitCardEx(1, 1, 1, 1, 1, 1, 1, 1, 1));
    if (argc < 3) return 2;
    if ((rc = Open(argv[2], &card)) != KEY_OK) return Report(rc);
    if (cmd == "closecard" && argc == 3) return Report(CloseCard(card));
    if (cmd == "initcardspace" && argc == 5) {
        if ((rc = Login(card, PIN_TYPE_SO, argv[3])) != KEY_OK) return Report(rc);
        return Report(InitCardSpace(1, 1, Text(argv[4]),
                                    static_cast<unsigned int>(std::strlen(argv[4])), 1, 0, 0));
    }
    if (cmd == "ssf" && argc == 6) {
        Bytes enc, key;
        if (!ReadFile(argv[4], &enc) || !ReadFile(argv[5], &key)) return 2;
        if ((rc = Login(card, PIN_TYPE_USER, argv[3])) != KEY_OK) return Report(rc);
        return Report(ImportSsfEncPriKey(card, "SSF", 3, KEY_SPEC_EXCHANGE, enc.data(),
                                         static_cast<int>(enc.size()), key.data(),
                                         static_cast<int>(key.size())));
    }
    if (cmd == "lasterror" && argc == 3) {
        // A wrong PIN is refused with the token's code: the message explains
        // that code.
        rc = Login(card, PIN_TYPE_USER, "0000");
        const char *msg = GetLastErrorMsg();
        std::printf("after rc=0x%08X: message=%s\n", static_cast<unsigned>(rc),
                    msg != nullptr ? msg : "");
        return rc != KEY_OK && msg != nullptr && msg[0] != '\0' ? 0 : 1;
    }
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    const int rc = Run(argc, argv);
    if (rc == 2) std::fprintf(stderr, "usage: see tests/stacks/TableCalls.cpp\n");
    return rc;
}
