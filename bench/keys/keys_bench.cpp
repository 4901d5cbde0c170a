// Public key export and RSA key import through the library, beside the same
// work done by direct PKCS#11 calls on the same module in the same process:
// a session, the container's object found by its ExternID and container
// attribute, the work, the session closed. The run ends with the
// library/direct time ratios.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/RatioReporter.h"
#include "kavocsp11/module_ext.h"
#include "kavokey_mp.h"
#include "platform/ModuleLoader.h"
#include "tests/support/TestStore.h"

namespace {

using Bytes = std::vector<unsigned char>;

const char kContainer[] = "bench";
constexpr int kContainerLen = sizeof(kContainer) - 1;
const char kExternId[] = "bench1";  // with its terminator: 7 bytes

struct BenchToken {
    CardHandle card = nullptr;
    CK_FUNCTION_LIST_PTR functions = nullptr;
    CK_SLOT_ID slotId = 1;
    Bytes publicDer, privateDer, modulus;
    std::unique_ptr<kavotest::TestStore> store;
};

BenchToken &Token() {
    static BenchToken token;
    return token;
}

template <typename F>
Bytes Encode(F &&encode) {
    int len = encode(nullptr);
    Bytes out(len > 0 ? static_cast<size_t>(len) : 0);
    unsigned char *p = out.data();
    if (len <= 0 || encode(&p) != len) out.clear();
    return out;
}

bool SetUpToken() {
    BenchToken &t = Token();
    t.store = std::make_unique<kavotest::TestStore>();
    EVP_PKEY *key = EVP_RSA_gen(2048);
    if (key == nullptr) return false;
    t.publicDer = Encode([&](unsigned char **p) { return i2d_PublicKey(key, p); });
    t.privateDer = Encode([&](unsigned char **p) { return i2d_PrivateKey(key, p); });
    BIGNUM *n = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    t.modulus.resize(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, t.modulus.data());
    BN_free(n);
    EVP_PKEY_free(key);

    if (OpenCard(&t.card) != KEY_OK) return false;
    const char *pin = kavotest::kUserPin;
    if (VerifyPIN(t.card, PIN_TYPE_USER, reinterpret_cast<const unsigned char *>(pin),
                  static_cast<int>(std::strlen(pin))) != KEY_OK)
        return false;
    if (ImportPubKey(t.card, kContainer, kContainerLen, KEY_SPEC_EXCHANGE, t.publicDer.data(),
                     static_cast<int>(t.publicDer.size())) != KEY_OK)
        return false;

    // The module the library loaded: same file name, so the same instance.
    platform::ModuleHandle module = platform::LoadModule(platform::TokenModuleFileName());
    auto getList =
        reinterpret_cast<CK_C_GetFunctionList>(platform::GetSymbol(module, "C_GetFunctionList"));
    return getList != nullptr && getList(&t.functions) == CKR_OK;
}

class DirectSession {
public:
    explicit DirectSession(const BenchToken &t) : m_t(t) {
        m_t.functions->C_OpenSession(m_t.slotId, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr,
                                     nullptr, &m_hSession);
    }
    ~DirectSession() { m_t.functions->C_CloseSession(m_hSession); }
    CK_SESSION_HANDLE Get() const { return m_hSession; }

    // The container's object of a class, found by its ExternID.
    CK_OBJECT_HANDLE Find(CK_OBJECT_CLASS cls) {
        CK_ATTRIBUTE tmpl[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_ID, const_cast<char *>(kExternId), sizeof(kExternId)},
            {CKA_VENDOR_CONTAINER, const_cast<char *>(kContainer), kContainerLen + 1},
        };
        CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
        CK_ULONG found = 0;
        m_t.functions->C_FindObjectsInit(m_hSession, tmpl, 3);
        m_t.functions->C_FindObjects(m_hSession, &h, 1, &found);
        m_t.functions->C_FindObjectsFinal(m_hSession);
        return found > 0 ? h : CK_INVALID_HANDLE;
    }

private:
    const BenchToken &m_t;
    CK_SESSION_HANDLE m_hSession = 0;
};

void LibraryExportPubKey(benchmark::State &state) {
    BenchToken &t = Token();
    unsigned char out[1024];
    for (auto _ : state) {
        unsigned int len = sizeof(out);
        if (ExportPubKey(t.card, kContainer, kContainerLen, KEY_SPEC_EXCHANGE, out, &len) !=
                KEY_OK ||
            len != 270)
            state.SkipWithError("ExportPubKey failed");
        benchmark::DoNotOptimize(out);
    }
}

// Reads modulus and exponent and encodes them with OpenSSL, as an
// application would without the library.
void DirectExportPubKey(benchmark::State &state) {
    BenchToken &t = Token();
    for (auto _ : state) {
        DirectSession s(t);
        CK_OBJECT_HANDLE h = s.Find(CKO_PUBLIC_KEY);
        unsigned char n[1024], e[16];
        CK_ATTRIBUTE tmpl[] = {{CKA_MODULUS, n, sizeof(n)}, {CKA_PUBLIC_EXPONENT, e, sizeof(e)}};
        if (t.functions->C_GetAttributeValue(s.Get(), h, tmpl, 2) != CKR_OK) {
            state.SkipWithError("C_GetAttributeValue failed");
            continue;
        }
        OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
        BIGNUM *bn = BN_bin2bn(n, static_cast<int>(tmpl[0].ulValueLen), nullptr);
        BIGNUM *be = BN_bin2bn(e, static_cast<int>(tmpl[1].ulValueLen), nullptr);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
        OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        EVP_PKEY *key = nullptr;
        EVP_PKEY_fromdata_init(ctx);
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
        Bytes der = Encode([&](unsigned char **p) { return i2d_PublicKey(key, p); });
        if (der.size() != 270) state.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(der.data());
        EVP_PKEY_free(key);
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
        BN_free(be);
        BN_free(bn);
        OSSL_PARAM_BLD_free(bld);
    }
}

void LibraryImportPubKey(benchmark::State &state) {
    BenchToken &t = Token();
    for (auto _ : state) {
        if (ImportPubKey(t.card, kContainer, kContainerLen, KEY_SPEC_EXCHANGE, t.publicDer.data(),
                         static_cast<int>(t.publicDer.size())) != KEY_OK)
            state.SkipWithError("ImportPubKey failed");
    }
}

// The replace policy done directly: find and destroy the old object, create
// the new one from the modulus already at hand (no parsing).
void DirectImportPubKey(benchmark::State &state) {
    BenchToken &t = Token();
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = CKK_RSA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    unsigned char e[] = {1, 0, 1};
    for (auto _ : state) {
        DirectSession s(t);
        CK_OBJECT_HANDLE old = s.Find(CKO_PUBLIC_KEY);
        if (old != CK_INVALID_HANDLE) t.functions->C_DestroyObject(s.Get(), old);
        CK_ATTRIBUTE tmpl[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &yes, 1},
            {CKA_PRIVATE, &no, 1},
            {CKA_ID, const_cast<char *>(kExternId), sizeof(kExternId)},
            {CKA_KEY_TYPE, &type, sizeof(type)},
            {CKA_MODULUS, t.modulus.data(), t.modulus.size()},
            {CKA_PUBLIC_EXPONENT, e, 3},
            {CKA_VENDOR_CONTAINER, const_cast<char *>(kContainer), kContainerLen + 1},
            {CKA_ENCRYPT, &yes, 1},
            {CKA_VERIFY, &yes, 1},
        };
        CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
        if (t.functions->C_CreateObject(s.Get(), tmpl, 10, &h) != CKR_OK)
            state.SkipWithError("C_CreateObject failed");
    }
}

// Dominated by the key check (public, private and pairwise checks with the
// primality tests of p and q).
void LibraryImportPriKey(benchmark::State &state) {
    BenchToken &t = Token();
    for (auto _ : state) {
        if (ImportPriKey(t.card, kContainer, kContainerLen, KEY_SPEC_EXCHANGE, t.privateDer.data(),
                         static_cast<int>(t.privateDer.size())) != KEY_OK)
            state.SkipWithError("ImportPriKey failed");
    }
}

BENCHMARK(LibraryExportPubKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(DirectExportPubKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibraryImportPubKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(DirectImportPubKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibraryImportPriKey)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!SetUpToken()) {
        std::fprintf(stderr, "bench_keys: could not set up the soft token\n");
        return 1;
    }
    kavobench::RatioReporter reporter({
        {"LibraryExportPubKey", "DirectExportPubKey"},
        {"LibraryImportPubKey", "DirectImportPubKey"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Token().store.reset();
    return 0;
}
