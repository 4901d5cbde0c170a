// The login state query that every operation on private objects makes
// first, and a user PIN verification, through the library beside the same
// work done by direct PKCS#11 calls on the same module in the same process:
// both sides make the same module calls in the same order (checked before
// the run). The run ends with the library/direct time ratios.
#include <benchmark/benchmark.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/Comparison.h"
#include "kavokey_mp.h"
#include "platform/ModuleLoader.h"
#include "tests/support/TestStore.h"
#include "token/SlotEntry.h"

namespace {

struct BenchToken {
    CardHandle card = nullptr;
    CK_FUNCTION_LIST_PTR functions = nullptr;
    CK_SESSION_HANDLE hSession = 0;  // a session of the direct calls
    std::unique_ptr<kavotest::TestStore> store;
};

BenchToken &Token() {
    static BenchToken token;
    return token;
}

const unsigned char *UserPin() {
    return reinterpret_cast<const unsigned char *>(kavotest::kUserPin);
}
CK_ULONG UserPinLen() { return std::strlen(kavotest::kUserPin); }

bool SetUpToken() {
    BenchToken &t = Token();
    t.store = std::make_unique<kavotest::TestStore>();
    if (OpenCard(&t.card) != KEY_OK) return false;
    // The module the library loaded: same file name, so the same instance.
    platform::ModuleHandle module = platform::LoadModule(platform::TokenModuleFileName());
    auto getList =
        reinterpret_cast<CK_C_GetFunctionList>(platform::GetSymbol(module, "C_GetFunctionList"));
    if (getList == nullptr || getList(&t.functions) != CKR_OK) return false;
    return t.functions->C_OpenSession(1, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr,
                                      &t.hSession) == CKR_OK;
}

bool LibraryLoginState() { return IsUserPINVerified(Token().card) == KEY_OK; }

// The state of the slot session, as the library asks for it.
bool DirectLoginState() {
    BenchToken &t = Token();
    CK_SESSION_INFO info{};
    return t.functions->C_GetSessionInfo(t.hSession, &info) == CKR_OK &&
           info.state == CKS_RW_USER_FUNCTIONS;
}

bool LibraryVerifyPin() {
    return VerifyPIN(Token().card, PIN_TYPE_USER, UserPin(), static_cast<int>(UserPinLen())) ==
           KEY_OK;
}

// What VerifyPIN asks of the module: the state; with a user logged in a
// logout; then the login, which logs out whoever is logged in first.
bool DirectVerifyPin() {
    BenchToken &t = Token();
    CK_SESSION_INFO info{};
    t.functions->C_GetSessionInfo(t.hSession, &info);
    if (info.state == CKS_RW_USER_FUNCTIONS) t.functions->C_Logout(t.hSession);
    t.functions->C_Logout(t.hSession);
    return t.functions->C_Login(t.hSession, CKU_USER, const_cast<unsigned char *>(UserPin()),
                                UserPinLen()) == CKR_OK;
}

// The user logs in, untimed, before a run of a case that needs the login
// (ResetPIN and UnLock end it).
bool LogInAgain() { return LibraryVerifyPin(); }

// The logout of the slot session. After the first of a run nobody is
// logged in, and both sides time the same call answered
// CKR_USER_NOT_LOGGED_IN.
bool LibraryResetPin() {
    int rc = ResetPIN(Token().card);
    return rc == KEY_OK || rc == static_cast<int>(CKR_USER_NOT_LOGGED_IN);
}

bool DirectResetPin() {
    BenchToken &t = Token();
    CK_RV rv = t.functions->C_Logout(t.hSession);
    return rv == CKR_OK || rv == CKR_USER_NOT_LOGGED_IN;
}

// The user PIN changed to itself, so that every case finds the PIN the
// set-up gave: the token still checks the old one and writes a new record.
const unsigned char *Bytes(const char *pin) { return reinterpret_cast<const unsigned char *>(pin); }

bool LibraryChangePin() {
    const char *pin = kavotest::kUserPin;
    const int len = static_cast<int>(std::strlen(pin));
    return ChangePIN(Token().card, PIN_TYPE_USER, Bytes(pin), len, Bytes(pin), len) == KEY_OK;
}

// The layer's login in a session of its own (a logout of whoever is
// logged in, the login), the change, the session closed; the export's
// working session around it.
bool DirectChangePin() {
    BenchToken &t = Token();
    const char *from = kavotest::kUserPin;
    const char *to = kavotest::kUserPin;
    const CK_FLAGS flags = CKF_RW_SESSION | CKF_SERIAL_SESSION;
    CK_SESSION_HANDLE working = 0, session = 0;
    if (t.functions->C_OpenSession(1, flags, nullptr, nullptr, &working) != CKR_OK) return false;
    bool ok = t.functions->C_OpenSession(1, flags, nullptr, nullptr, &session) == CKR_OK;
    if (ok) {
        t.functions->C_Logout(session);
        CK_UTF8CHAR_PTR oldPin = const_cast<CK_UTF8CHAR_PTR>(Bytes(from));
        CK_UTF8CHAR_PTR newPin = const_cast<CK_UTF8CHAR_PTR>(Bytes(to));
        ok = t.functions->C_Login(session, CKU_USER, oldPin, std::strlen(from)) == CKR_OK &&
             t.functions->C_SetPIN(session, oldPin, std::strlen(from), newPin, std::strlen(to)) ==
                 CKR_OK;
        t.functions->C_CloseSession(session);
    }
    t.functions->C_CloseSession(working);
    return ok;
}

bool LibraryUnlock() {
    return UnLock(Token().card, Bytes(kavotest::kSoPin),
                  static_cast<int>(std::strlen(kavotest::kSoPin)), Bytes(kavotest::kUserPin),
                  static_cast<int>(std::strlen(kavotest::kUserPin))) == KEY_OK;
}

// In a session of its own: a logout, the layer's login as security
// officer (a logout, the login), the user PIN set, the logout, the
// session closed.
bool DirectUnlock() {
    BenchToken &t = Token();
    CK_SESSION_HANDLE session = 0;
    if (t.functions->C_OpenSession(1, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr,
                                   &session) != CKR_OK)
        return false;
    t.functions->C_Logout(session);
    t.functions->C_Logout(session);
    CK_UTF8CHAR_PTR so = const_cast<CK_UTF8CHAR_PTR>(Bytes(kavotest::kSoPin));
    CK_UTF8CHAR_PTR user = const_cast<CK_UTF8CHAR_PTR>(Bytes(kavotest::kUserPin));
    bool ok = t.functions->C_Login(session, CKU_SO, so, std::strlen(kavotest::kSoPin)) == CKR_OK &&
              t.functions->C_InitPIN(session, user, std::strlen(kavotest::kUserPin)) == CKR_OK;
    t.functions->C_Logout(session);
    t.functions->C_CloseSession(session);
    return ok;
}

bool LibraryOpenCard() {
    CardHandle card = nullptr;
    bool ok = OpenCard(&card) == KEY_OK;
    std::free(card);
    return ok;
}

// The refresh with the one token known (its slot's information, the slot
// count and IDs, its slot's information again) and the caller's copy.
bool DirectOpenCard() {
    BenchToken &t = Token();
    static std::vector<CK_SLOT_ID> ids(1, 1);
    CK_SLOT_INFO info;
    for (CK_SLOT_ID id : ids) t.functions->C_GetSlotInfo(id, &info);
    CK_ULONG count = 0;
    t.functions->C_GetSlotList(CK_TRUE, nullptr, &count);
    ids.resize(count);
    if (t.functions->C_GetSlotList(CK_TRUE, ids.data(), &count) != CKR_OK || count != 1)
        return false;
    for (CK_SLOT_ID id : ids) t.functions->C_GetSlotInfo(id, &info);
    void *copy = std::calloc(1, sizeof(SlotEntry));
    benchmark::DoNotOptimize(copy);
    std::free(copy);
    return true;
}

// The library's own slot session is the one logged in; the direct side
// uses a session of its own on the same token, which shares the login.
bool SetUpAndLogIn() { return SetUpToken() && LibraryVerifyPin(); }

}  // namespace

int main(int argc, char **argv) {
    int rc =
        kavobench::RunComparisons(argc, argv, "bench_login", SetUpAndLogIn,
                                  {
                                      {"IsUserPINVerified", LibraryLoginState, DirectLoginState,
                                       benchmark::kNanosecond, nullptr, LogInAgain},
                                      {"VerifyPIN", LibraryVerifyPin, DirectVerifyPin},
                                      {"ResetPIN", LibraryResetPin, DirectResetPin},
                                      {"ChangePIN", LibraryChangePin, DirectChangePin},
                                      {"UnLock", LibraryUnlock, DirectUnlock},
                                      {"OpenCard", LibraryOpenCard, DirectOpenCard},
                                  });
    if (Token().functions != nullptr) Token().functions->C_CloseSession(Token().hSession);
    std::free(Token().card);
    Token().store.reset();
    return rc;
}
