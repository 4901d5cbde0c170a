/* A caller built as Microsoft's tools build one (clang for the MSVC target,
 * lld-link, no C runtime), linked with kavokey_mp.lib alone: the import
 * library resolves the __stdcall names the header declares. Run beside the
 * DLLs; exits 0 when there is one token whose serial is the one given at
 * build time (EXPECTED_SERIAL), else the step that failed. */
#include <kavokey_mp.h>

int __stdcall start(void) {
    static const char expected[] = EXPECTED_SERIAL;
    char serial[64];
    unsigned int count = 0, len = sizeof serial;
    unsigned int i;
    CardHandle card = 0;
    if (GetCardCount(&count) != KEY_OK || count != 1) return 2;
    if (OpenCard(&card) != KEY_OK) return 3;
    if (GetKavoKeyParam(card, KAVO_PARAM_SERIAL, serial, &len, 0) != KEY_OK) return 4;
    CloseCard(card);
    /* The serial comes zero-padded to its field's width. */
    if (len < sizeof expected - 1 || len > sizeof serial) return 5;
    for (i = 0; i < len; ++i) {
        if (serial[i] != (i < sizeof expected - 1 ? expected[i] : 0)) return 6;
    }
    return GetLastErrorMsg() != 0 ? 0 : 7;
}
