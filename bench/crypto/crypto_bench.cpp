// RSA-2048 encryption and decryption with a container's keys, and triple-DES
// encryption of 64 KiB, through the library beside the same work done by
// direct PKCS#11 calls on the same module in the same process. Both sides
// make the same module calls in the same order with the same templates
// (the order is checked before the run): for RSA a working session, the
// slot session's login state, the container's key found with the library's
// lookup template, the operation, the session closed; for the cipher the
// caller's data padded, one init, the length query and the encryption in
// the session that holds the key. The run ends with the
// library/direct time ratios.
#include <benchmark/benchmark.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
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
constexpr unsigned long kSymSize = 64 * 1024;

struct BenchToken {
    CardHandle card = nullptr;
    CK_FUNCTION_LIST_PTR functions = nullptr;
    CK_SLOT_ID slotId = 1;
    Bytes message;    // RSA input
    Bytes sealed;     // its encryption under the exchange key
    Bytes symPlain;   // 64 KiB
    Bytes symCipher;  // its encryption under the triple-DES key, padded
    Bytes symKey;     // 24-byte triple-DES key
    CK_OBJECT_HANDLE directSymKey = 0;
    CK_SESSION_HANDLE directSymSession = 0;
    std::unique_ptr<kavotest::TestStore> store;
};

BenchToken &Token() {
    static BenchToken token;
    return token;
}

Bytes Encode(EVP_PKEY *key, int selection) {
    OSSL_ENCODER_CTX *ctx =
        OSSL_ENCODER_CTX_new_for_pkey(key, selection, "DER", "type-specific", nullptr);
    unsigned char *data = nullptr;
    size_t len = 0;
    Bytes out;
    if (ctx && OSSL_ENCODER_to_data(ctx, &data, &len) == 1) out.assign(data, data + len);
    OPENSSL_free(data);
    OSSL_ENCODER_CTX_free(ctx);
    return out;
}

// The test store fixture's token; the library logs in, imports an RSA-2048
// key pair for the exchange key spec and a triple-DES key.
bool SetUpToken() {
    BenchToken &t = Token();
    t.store = std::make_unique<kavotest::TestStore>();
    const std::string userPin = kavotest::kUserPin;

    if (OpenCard(&t.card) != KEY_OK) return false;
    if (VerifyPIN(t.card, PIN_TYPE_USER, reinterpret_cast<const unsigned char *>(userPin.data()),
                  static_cast<int>(userPin.size())) != KEY_OK)
        return false;

    EVP_PKEY *key = EVP_RSA_gen(2048);
    if (key == nullptr) return false;
    const Bytes priv = Encode(key, OSSL_KEYMGMT_SELECT_KEYPAIR);
    const Bytes pub = Encode(key, OSSL_KEYMGMT_SELECT_PUBLIC_KEY);
    EVP_PKEY_free(key);
    if (ImportRSAKey(t.card, kContainer, kContainerLen, KEY_SPEC_EXCHANGE, pub.data(),
                     static_cast<int>(pub.size()), priv.data(),
                     static_cast<int>(priv.size())) != KEY_OK)
        return false;

    t.message.assign(100, 0x5A);
    t.sealed.resize(256);
    unsigned long sealedLen = 256;
    if (EncryptData(t.card, kContainer, kContainerLen, KEY_SPEC_EXCHANGE, t.message.data(),
                    t.message.size(), t.sealed.data(), &sealedLen) != KEY_OK)
        return false;
    t.sealed.resize(sealedLen);

    t.symKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
                0x76, 0x54, 0x32, 0x10, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
    if (ImportSymKey(t.card, SYMALG_3DES, t.symKey.data(), t.symKey.size()) != KEY_OK) return false;
    t.symPlain.resize(kSymSize);
    for (unsigned long i = 0; i < kSymSize; ++i) t.symPlain[i] = static_cast<unsigned char>(i);
    t.symCipher.resize(kSymSize + 8);
    unsigned long cipherLen = static_cast<unsigned long>(t.symCipher.size());
    if (SymEncryptData(t.card, t.symPlain.data(), kSymSize, t.symCipher.data(), &cipherLen) !=
            KEY_OK ||
        cipherLen != t.symCipher.size())
        return false;

    // The module the library loaded: same file name, so the same instance.
    platform::ModuleHandle module = platform::LoadModule(platform::TokenModuleFileName());
    auto getList =
        reinterpret_cast<CK_C_GetFunctionList>(platform::GetSymbol(module, "C_GetFunctionList"));
    if (getList == nullptr || getList(&t.functions) != CKR_OK) return false;

    // The direct side's own secret key in a session it keeps, as the
    // library keeps the handle's.
    if (t.functions->C_OpenSession(t.slotId, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr,
                                   &t.directSymSession) != CKR_OK)
        return false;
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_DES3;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    CK_ULONG valueLen = t.symKey.size();
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &cls, sizeof(cls)},         {CKA_KEY_TYPE, &type, sizeof(type)},
        {CKA_TOKEN, &yes, sizeof(yes)},         {CKA_PRIVATE, &no, sizeof(no)},
        {CKA_ENCRYPT, &yes, sizeof(yes)},       {CKA_DECRYPT, &yes, sizeof(yes)},
        {CKA_VALUE, t.symKey.data(), valueLen}, {CKA_VALUE_LEN, &valueLen, sizeof(valueLen)},
    };
    return t.functions->C_CreateObject(t.directSymSession, tmpl, 8, &t.directSymKey) == CKR_OK;
}

// What one self-contained direct RSA call does: a session, the container's
// key object found by its template, the work, the session closed.
class DirectRsaCall {
public:
    DirectRsaCall(const BenchToken &t, CK_OBJECT_CLASS cls) : m_t(t) {
        m_t.functions->C_OpenSession(m_t.slotId, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr,
                                     nullptr, &m_hSession);
        // The login check on the library's slot session.
        CK_SESSION_INFO info;
        m_t.functions->C_GetSessionInfo(reinterpret_cast<const SlotEntry *>(m_t.card)->hSession,
                                        &info);
        std::string id = std::string(kContainer) + "1";
        CK_BBOOL yes = CK_TRUE;
        CK_KEY_TYPE rsa = CKK_RSA;
        CK_ATTRIBUTE publicTmpl[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &yes, sizeof(yes)},
            {CKA_ID, const_cast<char *>(id.c_str()), id.size() + 1},
            {CKA_KEY_TYPE, &rsa, sizeof(rsa)},
            {CKA_VENDOR_CONTAINER, const_cast<char *>(kContainer), kContainerLen + 1},
            {CKA_ENCRYPT, &yes, sizeof(yes)},
            {CKA_VERIFY, &yes, sizeof(yes)},
        };
        CK_ATTRIBUTE privateTmpl[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &yes, sizeof(yes)},
            {CKA_ID, const_cast<char *>(id.c_str()), id.size() + 1},
            {CKA_DECRYPT, &yes, sizeof(yes)},
            {CKA_SIGN, &yes, sizeof(yes)},
            {CKA_KEY_TYPE, &rsa, sizeof(rsa)},
            {CKA_VENDOR_CONTAINER, const_cast<char *>(kContainer), kContainerLen + 1},
        };
        const bool pub = cls == CKO_PUBLIC_KEY;
        CK_OBJECT_HANDLE handles[2] = {CK_INVALID_HANDLE, CK_INVALID_HANDLE};
        CK_ULONG found = 0;
        m_t.functions->C_FindObjectsInit(m_hSession, pub ? publicTmpl : privateTmpl,
                                         pub ? std::size(publicTmpl) : std::size(privateTmpl));
        m_t.functions->C_FindObjects(m_hSession, handles, 2, &found);
        m_t.functions->C_FindObjectsFinal(m_hSession);
        m_hKey = handles[0];
    }
    ~DirectRsaCall() { m_t.functions->C_CloseSession(m_hSession); }
    CK_SESSION_HANDLE Session() const { return m_hSession; }
    CK_OBJECT_HANDLE Key() const { return m_hKey; }

private:
    const BenchToken &m_t;
    CK_SESSION_HANDLE m_hSession = 0;
    CK_OBJECT_HANDLE m_hKey = 0;
};

bool LibraryRsaEncrypt() {
    BenchToken &t = Token();
    unsigned char out[256];
    unsigned long len = sizeof(out);
    bool ok = EncryptData(t.card, kContainer, kContainerLen, KEY_SPEC_EXCHANGE, t.message.data(),
                          t.message.size(), out, &len) == KEY_OK;
    benchmark::DoNotOptimize(out);
    return ok;
}

bool DirectRsaEncrypt() {
    BenchToken &t = Token();
    unsigned char out[256];
    CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
    DirectRsaCall call(t, CKO_PUBLIC_KEY);
    CK_ULONG len = sizeof(out);
    bool ok = t.functions->C_EncryptInit(call.Session(), &mech, call.Key()) == CKR_OK &&
              t.functions->C_Encrypt(call.Session(), t.message.data(), t.message.size(), out,
                                     &len) == CKR_OK;
    benchmark::DoNotOptimize(out);
    return ok;
}

bool LibraryRsaDecrypt() {
    BenchToken &t = Token();
    unsigned char out[256];
    unsigned long len = sizeof(out);
    bool ok = DecryptData(t.card, kContainer, kContainerLen, KEY_SPEC_EXCHANGE, t.sealed.data(),
                          t.sealed.size(), out, &len) == KEY_OK &&
              len == t.message.size();
    benchmark::DoNotOptimize(out);
    return ok;
}

bool DirectRsaDecrypt() {
    BenchToken &t = Token();
    unsigned char out[256];
    CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
    DirectRsaCall call(t, CKO_PRIVATE_KEY);
    CK_ULONG len = sizeof(out);
    bool ok = t.functions->C_DecryptInit(call.Session(), &mech, call.Key()) == CKR_OK &&
              t.functions->C_Decrypt(call.Session(), t.sealed.data(), t.sealed.size(), out, &len) ==
                  CKR_OK &&
              len == t.message.size();
    benchmark::DoNotOptimize(out);
    return ok;
}

bool LibrarySymEncrypt() {
    BenchToken &t = Token();
    static Bytes out(kSymSize + 8);
    unsigned long len = static_cast<unsigned long>(out.size());
    bool ok = SymEncryptData(t.card, t.symPlain.data(), kSymSize, out.data(), &len) == KEY_OK &&
              len == kSymSize + 8;
    benchmark::DoNotOptimize(out.data());
    return ok;
}

// The caller pads the data itself, then one init, the length query and
// the encryption.
bool DirectSymEncrypt() {
    BenchToken &t = Token();
    static Bytes out(kSymSize + 8);
    CK_MECHANISM mech = {CKM_DES3_ECB, nullptr, 0};
    Bytes padded(kSymSize + 8);
    if (t.functions->C_EncryptInit(t.directSymSession, &mech, t.directSymKey) != CKR_OK)
        return false;
    std::memcpy(padded.data(), t.symPlain.data(), kSymSize);
    std::memset(padded.data() + kSymSize, 8, 8);
    CK_ULONG need = 0;
    CK_ULONG len = out.size();
    bool ok = t.functions->C_Encrypt(t.directSymSession, padded.data(), padded.size(), nullptr,
                                     &need) == CKR_OK &&
              need <= len &&
              t.functions->C_Encrypt(t.directSymSession, padded.data(), padded.size(), out.data(),
                                     &len) == CKR_OK;
    benchmark::DoNotOptimize(out.data());
    return ok;
}

bool LibrarySymDecrypt() {
    BenchToken &t = Token();
    static Bytes out(kSymSize);
    unsigned long len = static_cast<unsigned long>(out.size());
    bool ok = SymDecryptData(t.card, t.symCipher.data(), t.symCipher.size(), out.data(), &len) ==
                  KEY_OK &&
              len == kSymSize;
    benchmark::DoNotOptimize(out.data());
    return ok;
}

// One init and the decryption into a work buffer of the input's length;
// the caller strips the padding its last byte gives as it copies out.
bool DirectSymDecrypt() {
    BenchToken &t = Token();
    static Bytes out(kSymSize);
    CK_MECHANISM mech = {CKM_DES3_ECB, nullptr, 0};
    Bytes work(t.symCipher.size());
    if (t.functions->C_DecryptInit(t.directSymSession, &mech, t.directSymKey) != CKR_OK)
        return false;
    CK_ULONG got = work.size();
    if (t.functions->C_Decrypt(t.directSymSession, t.symCipher.data(), t.symCipher.size(),
                               work.data(), &got) != CKR_OK ||
        got == 0 || got > work.size())
        return false;
    const CK_ULONG pad = work[got - 1];
    if (pad > got || got - pad != kSymSize) return false;
    std::memcpy(out.data(), work.data(), got - pad);
    benchmark::DoNotOptimize(out.data());
    return true;
}

bool LibraryImportSymKey() {
    BenchToken &t = Token();
    return ImportSymKey(t.card, SYMALG_3DES, t.symKey.data(), t.symKey.size()) == KEY_OK;
}

// A session, the session key made in it with the library's template, and
// the session of the previous import closed: each import's key lives in
// its own session until the next.
bool DirectImportSymKey() {
    BenchToken &t = Token();
    static CK_SESSION_HANDLE kept = 0;
    CK_SESSION_HANDLE session = 0;
    if (t.functions->C_OpenSession(t.slotId, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr,
                                   &session) != CKR_OK)
        return false;
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_DES3;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    CK_ULONG valueLen = t.symKey.size();
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &cls, sizeof(cls)},         {CKA_KEY_TYPE, &type, sizeof(type)},
        {CKA_TOKEN, &no, sizeof(no)},           {CKA_PRIVATE, &no, sizeof(no)},
        {CKA_ENCRYPT, &yes, sizeof(yes)},       {CKA_DECRYPT, &yes, sizeof(yes)},
        {CKA_VALUE, t.symKey.data(), valueLen}, {CKA_VALUE_LEN, &valueLen, sizeof(valueLen)},
    };
    CK_OBJECT_HANDLE key = 0;
    if (t.functions->C_CreateObject(session, tmpl, std::size(tmpl), &key) != CKR_OK) {
        t.functions->C_CloseSession(session);
        return false;
    }
    if (kept != 0) t.functions->C_CloseSession(kept);
    kept = session;
    return true;
}

bool LibraryKeyParam() {
    BenchToken &t = Token();
    char out[64];
    unsigned int len = sizeof(out);
    bool ok = GetKavoKeyParam(t.card, KAVO_PARAM_FREE_PUBLIC_MEMORY, out, &len, 0) == KEY_OK;
    benchmark::DoNotOptimize(out);
    return ok;
}

// A session, the token's information, its free public memory written out
// in decimal, the session closed.
bool DirectKeyParam() {
    BenchToken &t = Token();
    CK_SESSION_HANDLE session = 0;
    if (t.functions->C_OpenSession(t.slotId, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr,
                                   &session) != CKR_OK)
        return false;
    CK_TOKEN_INFO info{};
    bool ok = t.functions->C_GetTokenInfo(t.slotId, &info) == CKR_OK;
    char out[64];
    if (ok)
        ok = std::snprintf(out, sizeof(out), "%lu",
                           static_cast<unsigned long>(info.ulFreePublicMemory)) > 0;
    benchmark::DoNotOptimize(out);
    t.functions->C_CloseSession(session);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    return kavobench::RunComparisons(argc, argv, "bench_crypto", SetUpToken,
                                     {
                                         {"EncryptData", LibraryRsaEncrypt, DirectRsaEncrypt},
                                         {"DecryptData", LibraryRsaDecrypt, DirectRsaDecrypt},
                                         {"SymEncryptData", LibrarySymEncrypt, DirectSymEncrypt},
                                         {"SymDecryptData", LibrarySymDecrypt, DirectSymDecrypt},
                                         {"ImportSymKey", LibraryImportSymKey, DirectImportSymKey},
                                         {"GetKavoKeyParam", LibraryKeyParam, DirectKeyParam},
                                     });
}
