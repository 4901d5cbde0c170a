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

// The library's own slot session is the one logged in; the direct side
// uses a session of its own on the same token, which shares the login.
bool SetUpAndLogIn() { return SetUpToken() && LibraryVerifyPin(); }

}  // namespace

int main(int argc, char **argv) {
    int rc = kavobench::RunComparisons(
        argc, argv, "bench_login", SetUpAndLogIn,
        {
            {"IsUserPINVerified", LibraryLoginState, DirectLoginState, benchmark::kNanosecond},
            {"VerifyPIN", LibraryVerifyPin, DirectVerifyPin},
        });
    if (Token().functions != nullptr) Token().functions->C_CloseSession(Token().hSession);
    std::free(Token().card);
    Token().store.reset();
    return rc;
}
