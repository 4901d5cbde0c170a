// The library's export table: every exported function with its fixed
// ordinal and the number of 32-bit arguments it takes on Windows.
#pragma once

#include <cstddef>

namespace kavo::test {

struct ExportEntry {
    const char *name;
    unsigned ordinal;
    unsigned arguments;
};

inline constexpr ExportEntry kExportTable[] = {
    {"GetLastErrorMsg", 1, 0},
    {"InitCard", 2, 5},
    {"OpenCard", 3, 1},
    {"CloseCard", 4, 1},
    {"VerifyPIN", 5, 4},
    {"ResetPIN", 6, 1},
    {"ChangePIN", 7, 6},
    {"UnLock", 8, 5},
    {"IsUserPINVerified", 9, 1},
    {"ImportCertFromFile", 10, 7},
    {"ExportPubKey", 11, 6},
    {"ImportCert", 12, 6},
    {"ImportPubKey", 13, 6},
    {"ImportPriKey", 14, 6},
    {"ImportRSAKey", 15, 8},
    {"DecryptData", 16, 8},
    {"EncryptData", 17, 8},
    {"ImportSymKey", 18, 4},
    {"SymEncryptData", 19, 5},
    {"SymDecryptData", 20, 5},
    {"GetKavoKeyParam", 21, 5},
    {"KavoKeyBlank", 22, 1},
    {"OpenSpecCard", 23, 2},
    {"KavoKeyCreateFile", 24, 5},
    {"KavoKeyWriteData", 25, 5},
    {"KavoKeyReadData", 26, 5},
    {"KavoKeyDelFile", 27, 3},
    {"KavoKeyListFile", 28, 3},
    {"ImportSsfEncPriKey", 29, 8},
    {"GetCardCount", 30, 1},
    {"OpenCardByIndex", 31, 2},
    {"InitCardSpace", 32, 7},
    {"InitCardEx", 33, 9},
};

inline constexpr std::size_t kExportCount = sizeof(kExportTable) / sizeof(kExportTable[0]);

}  // namespace kavo::test
