// RSA-2048 signing and encryption, searches and the slot listing, through the bridge's
// function list beside the target's own list, on the same token in the
// same process. The run ends with the bridge/direct time ratios. The target
// is our soft token, or the module file named by KAVO_BENCH_TARGET (with
// KAVO_TEST_SOFTHSM2_UTIL naming softhsm2-util, SoftHSM2 gets a token
// directory of the run's own); the first slot with a token is used.
#include <benchmark/benchmark.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "bench/support/RatioReporter.h"
#include "kavocsp11/module_ext.h"
#include "platform/ModuleLoader.h"
#include "tests/support/TestStore.h"

namespace {

struct Bench {
    std::unique_ptr<kavotest::TestStore> store;
    CK_FUNCTION_LIST_PTR direct = nullptr;
    CK_FUNCTION_LIST_PTR bridge = nullptr;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
};

Bench &B() {
    static Bench b;
    return b;
}

// Gives null when the module does not load, lacks the symbol or refuses the call. The module is
// not unloaded here, since the returned list points into it.
CK_FUNCTION_LIST_PTR ListOf(const char *path) {
    platform::ModuleHandle h = platform::LoadModule(path);
    auto get =
        h ? reinterpret_cast<CK_C_GetFunctionList>(platform::GetSymbol(h, "C_GetFunctionList"))
          : nullptr;
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (get == nullptr || get(&list) != CKR_OK) return nullptr;
    return list;
}

const char *TargetPath() {
    const char *v = std::getenv("KAVO_BENCH_TARGET");
    return v != nullptr && v[0] != '\0' ? v : KAVO_TARGET_PATH;
}

bool Setup() {
    Bench &b = B();
    const char *target = TargetPath();
    kavotest::SetEnv("KAVOBRIDGE_TARGET", target);
    b.store.reset(new kavotest::TestStore());
    b.direct = ListOf(target);
    b.bridge = ListOf(KAVO_BRIDGE_PATH);
    if (!b.direct || !b.bridge) return false;
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    if (b.direct->C_Initialize(&args) != CKR_OK) return false;
    CK_FUNCTION_LIST_PTR f = b.direct;
    CK_SLOT_ID slots[8];
    CK_ULONG n = static_cast<CK_ULONG>(std::size(slots));
    if (f->C_GetSlotList(CK_TRUE, slots, &n) != CKR_OK || n == 0) return false;
    if (f->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                         &b.session) != CKR_OK)
        return false;
    const char *pin = kavotest::kUserPin;
    if (f->C_Login(b.session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin)),
                   static_cast<CK_ULONG>(std::strlen(pin))) != CKR_OK)
        return false;
    CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 2048;
    CK_BBOOL yes = CK_TRUE;
    char label[] = "bench";
    CK_ATTRIBUTE pub[] = {{CKA_MODULUS_BITS, &bits, sizeof bits},
                          {CKA_TOKEN, &yes, sizeof yes},
                          {CKA_ENCRYPT, &yes, sizeof yes},
                          {CKA_LABEL, label, sizeof label - 1}};
    CK_ATTRIBUTE pri[] = {{CKA_TOKEN, &yes, sizeof yes},
                          {CKA_SIGN, &yes, sizeof yes},
                          {CKA_LABEL, label, sizeof label - 1}};
    return f->C_GenerateKeyPair(b.session, &gen, pub, static_cast<CK_ULONG>(std::size(pub)), pri,
                                static_cast<CK_ULONG>(std::size(pri)), &b.publicKey,
                                &b.privateKey) == CKR_OK;
}

void Sign(benchmark::State &state, CK_FUNCTION_LIST_PTR f) {
    // CKM_RSA_PKCS pads its input without hashing it, so these bytes are signed as they stand; 51
    // is well under the limit of 256 - 11 = 245 for this key.
    unsigned char digestInfo[51] = {0x30, 0x31};
    unsigned char sig[256];
    CK_MECHANISM mech{CKM_RSA_PKCS, nullptr, 0};
    for (auto _ : state) {
        // In: the buffer's size, out: the signature's length, so it is set again on each pass.
        CK_ULONG len = sizeof sig;
        // C_Sign ends the operation, so each pass needs its own init and the time covers both
        // calls.
        if (f->C_SignInit(B().session, &mech, B().privateKey) != CKR_OK ||
            f->C_Sign(B().session, digestInfo, sizeof digestInfo, sig, &len) != CKR_OK) {
            state.SkipWithError("C_Sign failed");
            break;
        }
    }
}

void Find(benchmark::State &state, CK_FUNCTION_LIST_PTR f) {
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    char label[] = "bench";
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, label, sizeof label - 1}};
    for (auto _ : state) {
        // Room for more than the one expected handle, so a duplicate key shows as n = 2 and fails
        // the run.
        CK_OBJECT_HANDLE found[4];
        CK_ULONG n = 0;
        if (f->C_FindObjectsInit(B().session, tmpl, static_cast<CK_ULONG>(std::size(tmpl))) !=
                CKR_OK ||
            f->C_FindObjects(B().session, found, 4, &n) != CKR_OK || n != 1) {
            state.SkipWithError("search failed");
            break;
        }
        // Ends the active search; otherwise the next pass's C_FindObjectsInit would be refused in
        // this session.
        f->C_FindObjectsFinal(B().session);
    }
}

void Encrypt(benchmark::State &state, CK_FUNCTION_LIST_PTR f) {
    unsigned char plain[32] = {1};
    unsigned char cipher[512];
    CK_MECHANISM mech{CKM_RSA_PKCS, nullptr, 0};
    for (auto _ : state) {
        CK_ULONG len = sizeof cipher;
        if (f->C_EncryptInit(B().session, &mech, B().publicKey) != CKR_OK ||
            f->C_Encrypt(B().session, plain, sizeof plain, cipher, &len) != CKR_OK) {
            state.SkipWithError("C_Encrypt failed");
            break;
        }
    }
}

// The library's form of a search: the container attribute, which the
// bridge carries in the label, beside the same search by label direct.
void FindContainer(benchmark::State &state, CK_FUNCTION_LIST_PTR f, bool container) {
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_BBOOL yes = CK_TRUE;
    char name[] = "bench";
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                           {CKA_TOKEN, &yes, sizeof yes},
                           {CKA_SIGN, &yes, sizeof yes},
                           {container ? CKA_VENDOR_CONTAINER : CKA_LABEL, name,
                            container ? sizeof name : sizeof name - 1}};
    for (auto _ : state) {
        CK_OBJECT_HANDLE found[4];
        CK_ULONG n = 0;
        if (f->C_FindObjectsInit(B().session, tmpl, static_cast<CK_ULONG>(std::size(tmpl))) !=
                CKR_OK ||
            f->C_FindObjects(B().session, found, 4, &n) != CKR_OK || n != 1) {
            state.SkipWithError("search failed");
            break;
        }
        f->C_FindObjectsFinal(B().session);
    }
}

// The library's listing of the slots with a token: their count, then the
// list. The bridge leaves out blank tokens, which the direct side keeps.
void ListSlots(benchmark::State &state, CK_FUNCTION_LIST_PTR f) {
    CK_SLOT_ID slots[16];
    for (auto _ : state) {
        CK_ULONG n = 0;
        if (f->C_GetSlotList(CK_TRUE, nullptr, &n) != CKR_OK || n == 0 ||
            (n = static_cast<CK_ULONG>(std::size(slots)),
             f->C_GetSlotList(CK_TRUE, slots, &n) != CKR_OK)) {
            state.SkipWithError("C_GetSlotList failed");
            break;
        }
        benchmark::DoNotOptimize(slots);
    }
}

// The list is read when the benchmark runs, as it is still null when the benchmarks are
// registered.
void BM_SignRsa2048_Bridge(benchmark::State &s) { Sign(s, B().bridge); }
void BM_SignRsa2048_Direct(benchmark::State &s) { Sign(s, B().direct); }
void BM_Find_Bridge(benchmark::State &s) { Find(s, B().bridge); }
void BM_Find_Direct(benchmark::State &s) { Find(s, B().direct); }

void BM_EncryptRsa2048_Bridge(benchmark::State &s) { Encrypt(s, B().bridge); }
void BM_EncryptRsa2048_Direct(benchmark::State &s) { Encrypt(s, B().direct); }
void BM_FindContainer_Bridge(benchmark::State &s) { FindContainer(s, B().bridge, true); }
void BM_FindContainer_Direct(benchmark::State &s) { FindContainer(s, B().direct, false); }

void BM_ListSlots_Bridge(benchmark::State &s) { ListSlots(s, B().bridge); }
void BM_ListSlots_Direct(benchmark::State &s) { ListSlots(s, B().direct); }

BENCHMARK(BM_SignRsa2048_Bridge);
BENCHMARK(BM_SignRsa2048_Direct);
BENCHMARK(BM_EncryptRsa2048_Bridge);
BENCHMARK(BM_EncryptRsa2048_Direct);
BENCHMARK(BM_Find_Bridge);
BENCHMARK(BM_Find_Direct);
BENCHMARK(BM_FindContainer_Bridge);
BENCHMARK(BM_FindContainer_Direct);
BENCHMARK(BM_ListSlots_Bridge);
BENCHMARK(BM_ListSlots_Direct);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!Setup()) {
        std::fprintf(stderr, "bench_bridge: could not set up the soft token\n");
        return 1;
    }
    // The bridge stands where the ratio lines say "library".
    kavobench::RatioReporter reporter(
        {{"C_Sign", "BM_SignRsa2048_Bridge", "BM_SignRsa2048_Direct"},
         {"C_Encrypt", "BM_EncryptRsa2048_Bridge", "BM_EncryptRsa2048_Direct"},
         {"C_FindObjects", "BM_Find_Bridge", "BM_Find_Direct"},
         {"C_FindObjects by container", "BM_FindContainer_Bridge", "BM_FindContainer_Direct"},
         {"C_GetSlotList", "BM_ListSlots_Bridge", "BM_ListSlots_Direct"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
