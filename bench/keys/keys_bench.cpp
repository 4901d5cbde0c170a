// Public key export and RSA key import through the library, beside the same
// work done by direct PKCS#11 calls on the same module in the same process.
// Both sides make the same module calls in the same order with the same
// templates (the order is checked before the run): a working session, for
// the imports the slot session's login state, the container's object found
// by its ExternID and container attribute with the library's lookup
// template, the work, the session closed; and both do the same OpenSSL
// work: the export reads the modulus and exponent (lengths first) and
// encodes them, the imports parse the DER key (the private one also checks
// it) and take its components. The run ends with the library/direct time
// ratios.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/Comparison.h"
#include "kavocsp11/module_ext.h"
#include "kavokey_mp.h"
#include "platform/ModuleLoader.h"
#include "tests/support/TestStore.h"
#include "token/SlotEntry.h"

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

    // The container's key object of a class, found by its ExternID with the
    // template the library's lookup uses for the exchange key spec.
    CK_OBJECT_HANDLE Find(CK_OBJECT_CLASS cls) {
        CK_BBOOL yes = CK_TRUE;
        CK_KEY_TYPE type = CKK_RSA;
        const bool pub = cls == CKO_PUBLIC_KEY;
        CK_ATTRIBUTE publicTmpl[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &yes, sizeof(yes)},
            {CKA_ID, const_cast<char *>(kExternId), sizeof(kExternId)},
            {CKA_KEY_TYPE, &type, sizeof(type)},
            {CKA_VENDOR_CONTAINER, const_cast<char *>(kContainer), kContainerLen + 1},
            {CKA_ENCRYPT, &yes, sizeof(yes)},
            {CKA_VERIFY, &yes, sizeof(yes)},
        };
        CK_ATTRIBUTE privateTmpl[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &yes, sizeof(yes)},
            {CKA_ID, const_cast<char *>(kExternId), sizeof(kExternId)},
            {CKA_DECRYPT, &yes, sizeof(yes)},
            {CKA_SIGN, &yes, sizeof(yes)},
            {CKA_KEY_TYPE, &type, sizeof(type)},
            {CKA_VENDOR_CONTAINER, const_cast<char *>(kContainer), kContainerLen + 1},
        };
        CK_OBJECT_HANDLE h[2] = {CK_INVALID_HANDLE, CK_INVALID_HANDLE};
        CK_ULONG found = 0;
        m_t.functions->C_FindObjectsInit(m_hSession, pub ? publicTmpl : privateTmpl,
                                         pub ? std::size(publicTmpl) : std::size(privateTmpl));
        m_t.functions->C_FindObjects(m_hSession, h, 2, &found);
        m_t.functions->C_FindObjectsFinal(m_hSession);
        return found > 0 ? h[0] : CK_INVALID_HANDLE;
    }

    // The state of the library's slot session, as its login check reads it.
    bool LoggedIn() {
        CK_SESSION_INFO info;
        return m_t.functions->C_GetSessionInfo(SlotSession(), &info) == CKR_OK &&
               info.state == CKS_RW_USER_FUNCTIONS;
    }

private:
    CK_SESSION_HANDLE SlotSession() const {
        return reinterpret_cast<const SlotEntry *>(m_t.card)->hSession;
    }

    const BenchToken &m_t;
    CK_SESSION_HANDLE m_hSession = 0;
};

Bytes Component(const EVP_PKEY *key, const char *name) {
    BIGNUM *bn = nullptr;
    Bytes out;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return out;
    out.resize(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_clear_free(bn);
    return out;
}

bool LibraryExportPubKey() {
    BenchToken &t = Token();
    unsigned char out[1024];
    unsigned int len = sizeof(out);
    bool ok =
        ExportPubKey(t.card, kContainer, kContainerLen, KEY_SPEC_EXCHANGE, out, &len) == KEY_OK &&
        len == 270;
    benchmark::DoNotOptimize(out);
    return ok;
}

// Reads modulus and exponent (their lengths, then the values) and encodes
// them with OpenSSL, as an application would without the library.
bool DirectExportPubKey() {
    BenchToken &t = Token();
    DirectSession s(t);
    CK_OBJECT_HANDLE h = s.Find(CKO_PUBLIC_KEY);
    CK_ATTRIBUTE tmpl[] = {
        {CKA_MODULUS_BITS, nullptr, 0},
        {CKA_MODULUS, nullptr, 0},
        {CKA_PUBLIC_EXPONENT, nullptr, 0},
    };
    if (t.functions->C_GetAttributeValue(s.Get(), h, tmpl, std::size(tmpl)) != CKR_OK) return false;
    std::vector<Bytes> values;
    for (CK_ATTRIBUTE &a : tmpl) {
        values.emplace_back(a.ulValueLen);
        a.pValue = values.back().data();
    }
    if (t.functions->C_GetAttributeValue(s.Get(), h, tmpl, std::size(tmpl)) != CKR_OK) return false;
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    BIGNUM *bn = BN_bin2bn(values[1].data(), static_cast<int>(tmpl[1].ulValueLen), nullptr);
    BIGNUM *be = BN_bin2bn(values[2].data(), static_cast<int>(tmpl[2].ulValueLen), nullptr);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    Bytes der = Encode([&](unsigned char **p) { return i2d_PublicKey(key, p); });
    unsigned char out[1024];
    bool ok = der.size() == 270;
    if (ok) std::memcpy(out, der.data(), der.size());
    benchmark::DoNotOptimize(out);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    BN_free(be);
    BN_free(bn);
    OSSL_PARAM_BLD_free(bld);
    return ok;
}

bool LibraryImportPubKey() {
    BenchToken &t = Token();
    return ImportPubKey(t.card, kContainer, kContainerLen, KEY_SPEC_EXCHANGE, t.publicDer.data(),
                        static_cast<int>(t.publicDer.size())) == KEY_OK;
}

// The key parsed and its modulus taken, then the replace policy: the old
// object found and destroyed, the new one created with the library's
// eleven attributes.
bool DirectImportPubKey() {
    BenchToken &t = Token();
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = CKK_RSA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    unsigned char e[] = {1, 0, 1};
    DirectSession s(t);
    if (!s.LoggedIn()) return false;
    const unsigned char *p = t.publicDer.data();
    EVP_PKEY *key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(t.publicDer.size()));
    if (key == nullptr) return false;
    Bytes n = Component(key, OSSL_PKEY_PARAM_RSA_N);
    EVP_PKEY_free(key);
    CK_OBJECT_HANDLE old = s.Find(CKO_PUBLIC_KEY);
    if (old != CK_INVALID_HANDLE) t.functions->C_DestroyObject(s.Get(), old);
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &cls, sizeof(cls)},
        {CKA_TOKEN, &yes, 1},
        {CKA_PRIVATE, &no, 1},
        {CKA_ID, const_cast<char *>(kExternId), sizeof(kExternId)},
        {CKA_KEY_TYPE, &type, sizeof(type)},
        {CKA_EXTRACTABLE, &no, 1},
        {CKA_MODULUS, n.data(), n.size()},
        {CKA_PUBLIC_EXPONENT, e, 3},
        {CKA_VENDOR_CONTAINER, const_cast<char *>(kContainer), kContainerLen + 1},
        {CKA_ENCRYPT, &yes, 1},
        {CKA_VERIFY, &yes, 1},
    };
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    return t.functions->C_CreateObject(s.Get(), tmpl, std::size(tmpl), &h) == CKR_OK;
}

// Dominated by the key check (public, private and pairwise checks with the
// primality tests of p and q), on both sides.
bool LibraryImportPriKey() {
    BenchToken &t = Token();
    return ImportPriKey(t.card, kContainer, kContainerLen, KEY_SPEC_EXCHANGE, t.privateDer.data(),
                        static_cast<int>(t.privateDer.size())) == KEY_OK;
}

bool DirectImportPriKey() {
    BenchToken &t = Token();
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_KEY_TYPE type = CKK_RSA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    unsigned char e[] = {1, 0, 1};
    DirectSession s(t);
    if (!s.LoggedIn()) return false;
    const unsigned char *p = t.privateDer.data();
    EVP_PKEY *key =
        d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(t.privateDer.size()));
    if (key == nullptr) return false;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_check(ctx) == 1;
    EVP_PKEY_CTX_free(ctx);
    Bytes n = Component(key, OSSL_PKEY_PARAM_RSA_N);
    Bytes d = Component(key, OSSL_PKEY_PARAM_RSA_D);
    Bytes p1 = Component(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
    Bytes q1 = Component(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
    Bytes dp = Component(key, OSSL_PKEY_PARAM_RSA_EXPONENT1);
    Bytes dq = Component(key, OSSL_PKEY_PARAM_RSA_EXPONENT2);
    Bytes qinv = Component(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    EVP_PKEY_free(key);
    if (!ok) return false;
    CK_OBJECT_HANDLE old = s.Find(CKO_PRIVATE_KEY);
    if (old != CK_INVALID_HANDLE) t.functions->C_DestroyObject(s.Get(), old);
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &cls, sizeof(cls)},
        {CKA_TOKEN, &yes, 1},
        {CKA_PRIVATE, &yes, 1},
        {CKA_ID, const_cast<char *>(kExternId), sizeof(kExternId)},
        {CKA_KEY_TYPE, &type, sizeof(type)},
        {CKA_EXTRACTABLE, &no, 1},
        {CKA_MODULUS, n.data(), n.size()},
        {CKA_PUBLIC_EXPONENT, e, 3},
        {CKA_PRIME_1, p1.data(), p1.size()},
        {CKA_PRIME_2, q1.data(), q1.size()},
        {CKA_EXPONENT_1, dp.data(), dp.size()},
        {CKA_EXPONENT_2, dq.data(), dq.size()},
        {CKA_COEFFICIENT, qinv.data(), qinv.size()},
        {CKA_PRIVATE_EXPONENT, d.data(), d.size()},
        {CKA_VENDOR_CONTAINER, const_cast<char *>(kContainer), kContainerLen + 1},
        {CKA_DECRYPT, &yes, 1},
        {CKA_SIGN, &yes, 1},
    };
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    return t.functions->C_CreateObject(s.Get(), tmpl, std::size(tmpl), &h) == CKR_OK;
}

}  // namespace

int main(int argc, char **argv) {
    int rc = kavobench::RunComparisons(
        argc, argv, "bench_keys", SetUpToken,
        {
            {"ExportPubKey", LibraryExportPubKey, DirectExportPubKey},
            {"ImportPubKey", LibraryImportPubKey, DirectImportPubKey},
            {"ImportPriKey", LibraryImportPriKey, DirectImportPriKey, benchmark::kMillisecond},
        });
    Token().store.reset();
    return rc;
}
