// The login state query that every operation on private objects makes
// first, and a user PIN verification, through the library beside the same
// work done by direct PKCS#11 calls on the same module in the same process.
// The run ends with the library/direct time ratios.
#include <benchmark/benchmark.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/RatioReporter.h"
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

void LibraryLoginState(benchmark::State &state) {
    BenchToken &t = Token();
    if (VerifyPIN(t.card, PIN_TYPE_USER, UserPin(), static_cast<int>(UserPinLen())) != KEY_OK)
        state.SkipWithError("VerifyPIN failed");
    for (auto _ : state) {
        if (IsUserPINVerified(t.card) != KEY_OK) state.SkipWithError("not logged in");
    }
}

void DirectLoginState(benchmark::State &state) {
    BenchToken &t = Token();
    for (auto _ : state) {
        CK_SESSION_INFO info{};
        if (t.functions->C_GetSessionInfo(t.hSession, &info) != CKR_OK ||
            info.state != CKS_RW_USER_FUNCTIONS)
            state.SkipWithError("not logged in");
    }
}

void LibraryVerifyPin(benchmark::State &state) {
    BenchToken &t = Token();
    for (auto _ : state) {
        if (VerifyPIN(t.card, PIN_TYPE_USER, UserPin(), static_cast<int>(UserPinLen())) != KEY_OK)
            state.SkipWithError("VerifyPIN failed");
    }
}

// What VerifyPIN asks of the module: the state, a logout, the login.
void DirectVerifyPin(benchmark::State &state) {
    BenchToken &t = Token();
    for (auto _ : state) {
        CK_SESSION_INFO info{};
        t.functions->C_GetSessionInfo(t.hSession, &info);
        t.functions->C_Logout(t.hSession);
        if (t.functions->C_Login(t.hSession, CKU_USER, const_cast<unsigned char *>(UserPin()),
                                 UserPinLen()) != CKR_OK)
            state.SkipWithError("C_Login failed");
    }
}

BENCHMARK(LibraryLoginState);
BENCHMARK(DirectLoginState);
BENCHMARK(LibraryVerifyPin)->Unit(benchmark::kMicrosecond);
BENCHMARK(DirectVerifyPin)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!SetUpToken()) {
        std::fprintf(stderr, "bench_login: could not set up the soft token\n");
        return 1;
    }
    kavobench::RatioReporter reporter({
        {"LibraryLoginState", "DirectLoginState"},
        {"LibraryVerifyPin", "DirectVerifyPin"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Token().functions->C_CloseSession(Token().hSession);
    std::free(Token().card);
    Token().store.reset();
    return 0;
}
