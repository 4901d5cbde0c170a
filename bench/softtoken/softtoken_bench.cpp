// The soft token module, SoftHSM2 and raw OpenSSL side by side in one run:
// RSA-2048 CKM_RSA_PKCS sign and decrypt, PSS sign and OAEP decrypt, ECDSA
// P-256 sign, triple-DES ECB, AES-CBC, SHA-256 and HMAC-SHA256 over 64 KiB,
// a search by class and CKA_ID among 1,000 objects, and the growth of that
// search from 100 to 10,000 objects. Last, the soft token alone: the memory
// 50,000 loaded objects take, and a restart (C_Initialize, login, one
// search) on a store of 100,000, the previous run's C_Finalize timed apart.
// Ratios and figures are printed after the table.
//
//   cmake -S . -B build/rel -DCMAKE_BUILD_TYPE=Release -DKAVO_BUILD_BENCH=ON
//   cmake --build build/rel --target softtoken_bench
//   build/rel/bin/softtoken_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true  (one command line)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <p11-kit/pkcs11.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/RatioReporter.h"
#include "platform/ModuleLoader.h"
#include "softtoken/admin/StoreAdmin.h"
#include "softtoken/store/Codec.h"
#include "softtoken/store/Store.h"

namespace {

using Bytes = std::vector<unsigned char>;

const char kSoPin[] = "13579135";
const char kUserPin[] = "246810";
const int kFindObjects = 1000;

CK_UTF8CHAR_PTR P(const char *s) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(s));
}

std::string ObjectId(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "obj-%05d", i);
    return buf;
}

struct RsaKey {
    Bytes n, e, d, p, q, dp, dq, qi;
    EVP_PKEY *pkey = nullptr;
};

Bytes Bn(EVP_PKEY *key, const char *name) {
    BIGNUM *bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

RsaKey MakeKey() {
    RsaKey k;
    k.pkey = EVP_RSA_gen(2048);
    k.n = Bn(k.pkey, OSSL_PKEY_PARAM_RSA_N);
    k.e = Bn(k.pkey, OSSL_PKEY_PARAM_RSA_E);
    k.d = Bn(k.pkey, OSSL_PKEY_PARAM_RSA_D);
    k.p = Bn(k.pkey, OSSL_PKEY_PARAM_RSA_FACTOR1);
    k.q = Bn(k.pkey, OSSL_PKEY_PARAM_RSA_FACTOR2);
    k.dp = Bn(k.pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1);
    k.dq = Bn(k.pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2);
    k.qi = Bn(k.pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    return k;
}

CK_ATTRIBUTE A(CK_ATTRIBUTE_TYPE t, const Bytes &v) {
    return {t, const_cast<unsigned char *>(v.data()), static_cast<CK_ULONG>(v.size())};
}

// One PKCS#11 token under test: a logged-in session holding the RSA key,
// a triple-DES key and the objects searched for.
struct Target {
    std::string name;
    CK_FUNCTION_LIST *f = nullptr;
    CK_SESSION_HANDLE s = 0;
    CK_OBJECT_HANDLE priv = 0, des3 = 0, aes = 0, hmac = 0, ec = 0;
    bool ok = false;
};

const int kMemoryObjects = 50000, kReopenObjects = 100000;
Bytes g_des3Key(24, 0x3C), g_aesKey(32, 0x4D), g_hmacKey(32, 0x6E);
// A P-256 private value (any number below the group order) and the curve's OID.
Bytes g_ecValue(32, 0x2B);
const Bytes g_p256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
RsaKey g_rsa;
Bytes g_cipherText;  // g_plain encrypted by OpenSSL under g_rsa
Bytes g_oaepText;    // the same with OAEP (SHA-1, the default both tokens have)
const Bytes g_plain(32, 0x5A);
double g_bytesPerObject = 0;
double g_finalizeMs = 0;  // C_Finalize with the restart's objects loaded
Target g_kavo, g_hsm;
std::map<int, CK_SLOT_ID> g_scaleSlots;  // object count -> slot of our module
std::map<int, CK_SESSION_HANDLE> g_scaleSessions;

CK_RV ImportKeys(Target &t) {
    CK_OBJECT_CLASS priv = CKO_PRIVATE_KEY, secret = CKO_SECRET_KEY;
    CK_KEY_TYPE rsa = CKK_RSA, des3 = CKK_DES3;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE pk[] = {{CKA_CLASS, &priv, sizeof priv},
                         {CKA_KEY_TYPE, &rsa, sizeof rsa},
                         {CKA_TOKEN, &no, 1},
                         {CKA_PRIVATE, &yes, 1},
                         {CKA_SIGN, &yes, 1},
                         {CKA_DECRYPT, &yes, 1},
                         A(CKA_MODULUS, g_rsa.n),
                         A(CKA_PUBLIC_EXPONENT, g_rsa.e),
                         A(CKA_PRIVATE_EXPONENT, g_rsa.d),
                         A(CKA_PRIME_1, g_rsa.p),
                         A(CKA_PRIME_2, g_rsa.q),
                         A(CKA_EXPONENT_1, g_rsa.dp),
                         A(CKA_EXPONENT_2, g_rsa.dq),
                         A(CKA_COEFFICIENT, g_rsa.qi)};
    CK_RV rv = t.f->C_CreateObject(t.s, pk, sizeof pk / sizeof pk[0], &t.priv);
    if (rv != CKR_OK) return rv;
    CK_ATTRIBUTE sk[] = {{CKA_CLASS, &secret, sizeof secret},
                         {CKA_KEY_TYPE, &des3, sizeof des3},
                         {CKA_TOKEN, &no, 1},
                         {CKA_ENCRYPT, &yes, 1},
                         {CKA_DECRYPT, &yes, 1},
                         A(CKA_VALUE, g_des3Key)};
    rv = t.f->C_CreateObject(t.s, sk, sizeof sk / sizeof sk[0], &t.des3);
    if (rv != CKR_OK) return rv;
    CK_KEY_TYPE aes = CKK_AES, generic = CKK_GENERIC_SECRET;
    CK_ATTRIBUTE ak[] = {{CKA_CLASS, &secret, sizeof secret},
                         {CKA_KEY_TYPE, &aes, sizeof aes},
                         {CKA_TOKEN, &no, 1},
                         {CKA_ENCRYPT, &yes, 1},
                         {CKA_DECRYPT, &yes, 1},
                         A(CKA_VALUE, g_aesKey)};
    rv = t.f->C_CreateObject(t.s, ak, sizeof ak / sizeof ak[0], &t.aes);
    if (rv != CKR_OK) return rv;
    CK_ATTRIBUTE hk[] = {{CKA_CLASS, &secret, sizeof secret},
                         {CKA_KEY_TYPE, &generic, sizeof generic},
                         {CKA_TOKEN, &no, 1},
                         {CKA_SIGN, &yes, 1},
                         {CKA_VERIFY, &yes, 1},
                         A(CKA_VALUE, g_hmacKey)};
    rv = t.f->C_CreateObject(t.s, hk, sizeof hk / sizeof hk[0], &t.hmac);
    if (rv != CKR_OK) return rv;
    CK_KEY_TYPE ec = CKK_EC;
    CK_ATTRIBUTE ek[] = {{CKA_CLASS, &priv, sizeof priv},
                         {CKA_KEY_TYPE, &ec, sizeof ec},
                         {CKA_TOKEN, &no, 1},
                         {CKA_PRIVATE, &yes, 1},
                         {CKA_SIGN, &yes, 1},
                         A(CKA_EC_PARAMS, g_p256),
                         A(CKA_VALUE, g_ecValue)};
    return t.f->C_CreateObject(t.s, ek, sizeof ek / sizeof ek[0], &t.ec);
}

// The attributes of search object i, as a token of either kind stores them.
struct FindObject {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_GENERIC_SECRET;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    std::string id;
    Bytes value = Bytes(16, 0x11);
    std::vector<CK_ATTRIBUTE> Template() {
        return {{CKA_CLASS, &cls, sizeof cls},
                {CKA_KEY_TYPE, &type, sizeof type},
                {CKA_TOKEN, &yes, 1},
                {CKA_PRIVATE, &no, 1},
                {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())},
                A(CKA_VALUE, value)};
    }
};

CK_RV LoadAndLogin(Target &t, const char *path, CK_SLOT_ID slot) {
    platform::ModuleHandle h = platform::LoadModule(path);
    if (!h) return CKR_GENERAL_ERROR;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(platform::GetSymbol(h, "C_GetFunctionList"));
    if (!get || get(&t.f) != CKR_OK) return CKR_GENERAL_ERROR;
    CK_RV rv = t.f->C_Initialize(nullptr);
    if (rv != CKR_OK) return rv;
    rv = t.f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &t.s);
    if (rv != CKR_OK) return rv;
    return t.f->C_Login(t.s, CKU_USER, P(kUserPin), sizeof kUserPin - 1);
}

// A read-only session on each slot of the growth figures.
CK_RV OpenScaleSessions() {
    for (auto [count, id] : g_scaleSlots) {
        CK_SESSION_HANDLE s = 0;
        CK_RV rv = g_kavo.f->C_OpenSession(id, CKF_SERIAL_SESSION, nullptr, nullptr, &s);
        if (rv != CKR_OK) return rv;
        g_scaleSessions[count] = s;
    }
    return CKR_OK;
}

// Our store: slot 1 with the 1,000 search objects, slots 2 and 3 with 100
// and 10,000 for the growth figures, written in one transaction each.
bool SetUpKavo(const std::string &dir) {
    setenv("KAVO_SOFTTOKEN_DIR", dir.c_str(), 1);
    kst::StoreAdmin admin(dir);
    if (admin.Create(false) != CKR_OK) return false;
    const std::pair<CK_SLOT_ID, int> slots[] = {
        {1, kFindObjects}, {2, 100}, {3, 10000}, {4, kMemoryObjects}, {5, kReopenObjects}};
    for (auto [id, count] : slots) {
        kst::SlotSettings s;
        s.id = id;
        s.token.label = "bench";
        s.token.totalPublicMemory = CK_UNAVAILABLE_INFORMATION;
        s.token.totalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
        if (admin.AddSlot(s) != CKR_OK || admin.InitToken(id, "bench", kSoPin, kUserPin) != CKR_OK)
            return false;
        kst::Store store;
        if (store.Open(dir, false) != CKR_OK) return false;
        kst::SqlTxn txn(store.Db());
        for (int i = 0; i < count; ++i) {
            FindObject o;
            o.id = ObjectId(i);
            kst::AttrMap attrs;
            for (const CK_ATTRIBUTE &a : o.Template()) {
                const unsigned char *p = static_cast<const unsigned char *>(a.pValue);
                attrs[a.type] = Bytes(p, p + a.ulValueLen);
            }
            attrs[CKA_LOCAL] = Bytes{CK_FALSE};
            kst::ObjectRow row;
            row.slot = id;
            row.body = kst::EncodeAttrs(attrs);
            row.size = static_cast<CK_ULONG>(row.body.size());
            if (store.InsertObject(row) != CKR_OK) return false;
        }
        int64_t gen = 0;
        if (store.BumpObjGen(id, gen) != CKR_OK || txn.Commit() != SQLITE_OK) return false;
        g_scaleSlots[count] = id;
    }
    g_kavo.name = "kavo";
    if (LoadAndLogin(g_kavo, KST_MODULE_PATH, 1) != CKR_OK || ImportKeys(g_kavo) != CKR_OK ||
        OpenScaleSessions() != CKR_OK)
        return false;
    g_kavo.ok = true;
    return true;
}

// The memory and restart cases finalise the module, which ends every
// session of the token and the session keys with them, and count it here.
// Every other case of the soft token calls ReadyKavo before its loop: the
// first after a restart logs in again on sessions of its own and imports
// the keys again, so the cases run in any order, interleaved or not.
int g_kavoRestarts = 0, g_kavoReadyAt = 0;

bool ReadyKavo() {
    if (g_kavoReadyAt == g_kavoRestarts) return true;
    CK_RV rv = g_kavo.f->C_Initialize(nullptr);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return false;
    if (g_kavo.f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                &g_kavo.s) != CKR_OK ||
        g_kavo.f->C_Login(g_kavo.s, CKU_USER, P(kUserPin), sizeof kUserPin - 1) != CKR_OK ||
        ImportKeys(g_kavo) != CKR_OK || OpenScaleSessions() != CKR_OK)
        return false;
    g_kavoReadyAt = g_kavoRestarts;
    return true;
}

// True when the case may run; else the case is marked failed.
bool Ready(benchmark::State &state, const Target &t) {
    if (&t != &g_kavo || ReadyKavo()) return true;
    state.SkipWithError("the soft token's session could not be made again");
    return false;
}

bool Failed(const char *step, CK_RV rv) {
    std::fprintf(stderr, "SoftHSM2 %s: CK_RV 0x%lX\n", step, static_cast<unsigned long>(rv));
    return false;
}

bool SetUpSoftHsm(const std::string &dir) {
    std::filesystem::create_directories(dir + "/tokens");
    std::string conf = dir + "/softhsm2.conf";
    std::ofstream(conf) << "directories.tokendir = " << dir << "/tokens\n"
                        << "objectstore.backend = file\nlog.level = ERROR\n";
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    platform::ModuleHandle h = platform::LoadModule(KST_SOFTHSM_PATH);
    if (!h) return Failed("load", CKR_GENERAL_ERROR);
    auto get = reinterpret_cast<CK_C_GetFunctionList>(platform::GetSymbol(h, "C_GetFunctionList"));
    CK_FUNCTION_LIST *f = nullptr;
    if (!get || get(&f) != CKR_OK) return Failed("function list", CKR_GENERAL_ERROR);
    CK_RV rv = f->C_Initialize(nullptr);
    if (rv != CKR_OK) return Failed("C_Initialize", rv);
    CK_SLOT_ID slots[4];
    CK_ULONG n = 4;
    rv = f->C_GetSlotList(CK_FALSE, slots, &n);
    if (rv != CKR_OK || n == 0) return Failed("C_GetSlotList", rv);
    CK_UTF8CHAR label[32];
    std::fill(label, label + 32, ' ');
    rv = f->C_InitToken(slots[0], P(kSoPin), sizeof kSoPin - 1, label);
    if (rv != CKR_OK) return Failed("C_InitToken", rv);
    // SoftHSM moves an initialised token to a new slot ID.
    n = 4;
    CK_SLOT_ID slot = 0;
    rv = f->C_GetSlotList(CK_TRUE, slots, &n);
    if (rv != CKR_OK) return Failed("C_GetSlotList", rv);
    for (CK_ULONG i = 0; i < n; ++i) {
        CK_TOKEN_INFO ti{};
        if (f->C_GetTokenInfo(slots[i], &ti) == CKR_OK && (ti.flags & CKF_TOKEN_INITIALIZED))
            slot = slots[i];
    }
    CK_SESSION_HANDLE s = 0;
    if ((rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s)) ||
        (rv = f->C_Login(s, CKU_SO, P(kSoPin), sizeof kSoPin - 1)) ||
        (rv = f->C_InitPIN(s, P(kUserPin), sizeof kUserPin - 1)) || (rv = f->C_Logout(s)) ||
        (rv = f->C_Login(s, CKU_USER, P(kUserPin), sizeof kUserPin - 1)))
        return Failed("user PIN set-up", rv);
    g_hsm.name = "softhsm";
    g_hsm.f = f;
    g_hsm.s = s;
    rv = ImportKeys(g_hsm);
    if (rv != CKR_OK) return Failed("key import", rv);
    for (int i = 0; i < kFindObjects; ++i) {
        FindObject o;
        o.id = ObjectId(i);
        std::vector<CK_ATTRIBUTE> t = o.Template();
        CK_OBJECT_HANDLE h2 = 0;
        rv = g_hsm.f->C_CreateObject(g_hsm.s, t.data(), static_cast<CK_ULONG>(t.size()), &h2);
        if (rv != CKR_OK) return Failed("object creation", rv);
    }
    g_hsm.ok = true;
    return true;
}

Target &Of(const benchmark::State &state) { return state.range(0) == 0 ? g_kavo : g_hsm; }

// One init and one single-part call an iteration, on either token.
enum class Op { kSign, kDecrypt, kEncrypt, kDigest };

struct Work {
    const char *name;
    Op op;
    CK_MECHANISM mech;
    CK_OBJECT_HANDLE Target::*key;  // null for a digest
    const Bytes *in;
    size_t outLen;
};

CK_RSA_PKCS_PSS_PARAMS g_pss = {CKM_SHA256, CKG_MGF1_SHA256, 32};
CK_RSA_PKCS_OAEP_PARAMS g_oaep = {CKM_SHA_1, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, nullptr, 0};
unsigned char g_iv[16] = {1};
const Bytes g_64k(64 * 1024, 0x42);

const Work kWork[] = {
    {"RsaSign2048", Op::kSign, {CKM_RSA_PKCS, nullptr, 0}, &Target::priv, &g_plain, 256},
    {"RsaDecrypt2048", Op::kDecrypt, {CKM_RSA_PKCS, nullptr, 0}, &Target::priv, &g_cipherText, 256},
    {"Des3Ecb64KiB", Op::kEncrypt, {CKM_DES3_ECB, nullptr, 0}, &Target::des3, &g_64k, 64 * 1024},
    {"RsaPssSign2048",
     Op::kSign,
     {CKM_RSA_PKCS_PSS, &g_pss, sizeof g_pss},
     &Target::priv,
     &g_plain,
     256},
    {"RsaOaepDecrypt2048",
     Op::kDecrypt,
     {CKM_RSA_PKCS_OAEP, &g_oaep, sizeof g_oaep},
     &Target::priv,
     &g_oaepText,
     256},
    {"AesCbc64KiB",
     Op::kEncrypt,
     {CKM_AES_CBC, g_iv, sizeof g_iv},
     &Target::aes,
     &g_64k,
     64 * 1024},
    {"Sha256Digest64KiB", Op::kDigest, {CKM_SHA256, nullptr, 0}, nullptr, &g_64k, 32},
    {"HmacSha256_64KiB", Op::kSign, {CKM_SHA256_HMAC, nullptr, 0}, &Target::hmac, &g_64k, 32},
    {"EcdsaP256Sign", Op::kSign, {CKM_ECDSA, nullptr, 0}, &Target::ec, &g_plain, 64},
};

CK_RV Once(Target &t, const Work &w, CK_MECHANISM &m, Bytes &out) {
    CK_BYTE_PTR in = const_cast<unsigned char *>(w.in->data());
    CK_ULONG inLen = static_cast<CK_ULONG>(w.in->size()), len = out.size();
    CK_OBJECT_HANDLE key = w.key ? t.*w.key : CK_INVALID_HANDLE;
    CK_RV rv = CKR_OK;
    switch (w.op) {
        case Op::kSign:
            if ((rv = t.f->C_SignInit(t.s, &m, key)) != CKR_OK) return rv;
            return t.f->C_Sign(t.s, in, inLen, out.data(), &len);
        case Op::kDecrypt:
            if ((rv = t.f->C_DecryptInit(t.s, &m, key)) != CKR_OK) return rv;
            return t.f->C_Decrypt(t.s, in, inLen, out.data(), &len);
        case Op::kEncrypt:
            if ((rv = t.f->C_EncryptInit(t.s, &m, key)) != CKR_OK) return rv;
            return t.f->C_Encrypt(t.s, in, inLen, out.data(), &len);
        case Op::kDigest:
            if ((rv = t.f->C_DigestInit(t.s, &m)) != CKR_OK) return rv;
            return t.f->C_Digest(t.s, in, inLen, out.data(), &len);
    }
    return rv;
}

void BM_Work(benchmark::State &state, const Work &w) {
    Target &t = Of(state);
    if (!Ready(state, t)) return;
    CK_MECHANISM m = w.mech;
    Bytes out(w.outLen);
    for (auto _ : state) {
        if (Once(t, w, m, out) != CKR_OK) {
            state.SkipWithError("operation failed");
            break;
        }
    }
    if (w.in->size() >= 1024)
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.in->size()));
}

bool FindOne(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, int i) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    std::string id = ObjectId(i);
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                           {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())}};
    CK_OBJECT_HANDLE h = 0;
    CK_ULONG n = 0;
    bool ok =
        f->C_FindObjectsInit(s, tmpl, 2) == CKR_OK && f->C_FindObjects(s, &h, 1, &n) == CKR_OK;
    f->C_FindObjectsFinal(s);
    return ok && n == 1;
}

void BM_FindClassId1000(benchmark::State &state) {
    Target &t = Of(state);
    if (!Ready(state, t)) return;
    int i = 0;
    for (auto _ : state) {
        if (!FindOne(t.f, t.s, i)) {
            state.SkipWithError("object not found");
            break;
        }
        i = (i + 7) % kFindObjects;
    }
}

void BM_FindScale(benchmark::State &state) {
    if (!Ready(state, g_kavo)) return;
    int count = static_cast<int>(state.range(0));
    CK_SESSION_HANDLE s = g_scaleSessions[count];
    int i = 0;
    for (auto _ : state) {
        if (!FindOne(g_kavo.f, s, i)) {
            state.SkipWithError("object not found");
            break;
        }
        i = (i + 7) % count;
    }
}

// A new run of an application: the module started, a session, login, one
// search (which loads the token's objects). count objects on slot. The
// module must be finalised.
bool Restart(CK_SLOT_ID slot, int count) {
    CK_FUNCTION_LIST *f = g_kavo.f;
    CK_SESSION_HANDLE s = 0;
    return f->C_Initialize(nullptr) == CKR_OK &&
           f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s) == CKR_OK &&
           f->C_Login(s, CKU_USER, P(kUserPin), sizeof kUserPin - 1) == CKR_OK &&
           FindOne(f, s, count / 2);
}

// Heap growth while the token's objects load, per object.
void BM_LoadedObjectMemory(benchmark::State &state) {
    ++g_kavoRestarts;
    for (auto _ : state) {
        state.PauseTiming();
        g_kavo.f->C_Finalize(nullptr);
        g_kavo.f->C_Initialize(nullptr);
        struct mallinfo2 before = mallinfo2();
        state.ResumeTiming();
        CK_SESSION_HANDLE s = 0;
        if (g_kavo.f->C_OpenSession(4, CKF_SERIAL_SESSION, nullptr, nullptr, &s) != CKR_OK ||
            !FindOne(g_kavo.f, s, kMemoryObjects / 2)) {
            state.SkipWithError("search failed");
            break;
        }
        struct mallinfo2 after = mallinfo2();
        g_bytesPerObject = (static_cast<double>(after.uordblks) + after.hblkhd -
                            static_cast<double>(before.uordblks) - before.hblkhd) /
                           kMemoryObjects;
    }
    state.counters["bytes_per_object"] = g_bytesPerObject;
}

// The restart as a new process sees it; the previous run's C_Finalize,
// which frees what that run loaded, is timed on its own.
void BM_Reopen(benchmark::State &state) {
    ++g_kavoRestarts;
    double finalizeMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto start = std::chrono::steady_clock::now();
        g_kavo.f->C_Finalize(nullptr);
        finalizeMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        state.ResumeTiming();
        if (!Restart(5, kReopenObjects)) {
            state.SkipWithError("restart failed");
            break;
        }
    }
    if (state.iterations() > 0) g_finalizeMs = finalizeMs / static_cast<double>(state.iterations());
}

// OpenSSL on its own with the same key: one context, no parsing per call.
void BM_OpenSslSign(benchmark::State &state) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(g_rsa.pkey, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    Bytes sig(256);
    for (auto _ : state) {
        size_t len = sig.size();
        EVP_PKEY_sign(ctx, sig.data(), &len, g_plain.data(), g_plain.size());
    }
    EVP_PKEY_CTX_free(ctx);
}

void BM_OpenSslDecrypt(benchmark::State &state) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(g_rsa.pkey, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    Bytes out(256);
    for (auto _ : state) {
        size_t len = out.size();
        EVP_PKEY_decrypt(ctx, out.data(), &len, g_cipherText.data(), g_cipherText.size());
    }
    EVP_PKEY_CTX_free(ctx);
}

std::string Label(const std::string &op, int64_t arg) {
    return op + (arg == 0 ? "/kavo" : "/softhsm");
}

// The reporter keeps the times; the ratios are printed after the usual table.
void Ratio(const kavobench::RatioReporter &r, const char *what, const std::string &a,
           const std::string &b, const char *aim) {
    const double *ta = r.Time(a), *tb = r.Time(b);
    if (!ta || !tb) {
        std::printf("%-44s n/a\n", what);
        return;
    }
    std::printf("%-44s %8.4g   (%s)\n", what, *ta / *tb, aim);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    char tmpl[] = "/tmp/kavo-bench-XXXXXX";
    const char *base = mkdtemp(tmpl);
    if (!base) return 1;
    g_rsa = MakeKey();
    {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(g_rsa.pkey, nullptr);
        g_cipherText.resize(256);
        size_t len = g_cipherText.size();
        EVP_PKEY_encrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        EVP_PKEY_encrypt(ctx, g_cipherText.data(), &len, g_plain.data(), g_plain.size());
        g_oaepText.resize(256);
        len = g_oaepText.size();
        EVP_PKEY_encrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
        EVP_PKEY_encrypt(ctx, g_oaepText.data(), &len, g_plain.data(), g_plain.size());
        EVP_PKEY_CTX_free(ctx);
    }
    if (!SetUpKavo(std::string(base) + "/kavo")) {
        std::fprintf(stderr, "soft token set-up failed\n");
        return 1;
    }
    if (!SetUpSoftHsm(std::string(base) + "/softhsm"))
        std::fprintf(stderr, "SoftHSM2 set-up failed; its rows are left out\n");

    std::vector<int64_t> targets = {0};
    if (g_hsm.ok) targets.push_back(1);
    for (int64_t t : targets) {
        for (const Work &w : kWork)
            benchmark::RegisterBenchmark(Label(w.name, t).c_str(), BM_Work, w)->Arg(t);
        benchmark::RegisterBenchmark(Label("FindClassId1000", t).c_str(), BM_FindClassId1000)
            ->Arg(t);
    }
    benchmark::RegisterBenchmark("RsaSign2048/openssl", BM_OpenSslSign);
    benchmark::RegisterBenchmark("RsaDecrypt2048/openssl", BM_OpenSslDecrypt);
    benchmark::RegisterBenchmark("FindClassId/kavo/objects:100", BM_FindScale)->Arg(100);
    benchmark::RegisterBenchmark("FindClassId/kavo/objects:10000", BM_FindScale)->Arg(10000);
    benchmark::RegisterBenchmark("LoadedObjectMemory/kavo/objects:50000", BM_LoadedObjectMemory)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Reopen/kavo/objects:100000", BM_Reopen)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);

    kavobench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios (time / time)\n");
    auto name = [](const std::string &n, int64_t arg) { return n + "/" + std::to_string(arg); };
    Ratio(reporter, "RSA-2048 sign: kavo / softhsm", name("RsaSign2048/kavo", 0),
          name("RsaSign2048/softhsm", 1), "aim <= 1");
    Ratio(reporter, "RSA-2048 decrypt: kavo / softhsm", name("RsaDecrypt2048/kavo", 0),
          name("RsaDecrypt2048/softhsm", 1), "aim <= 1");
    Ratio(reporter, "3DES-ECB 64 KiB: kavo / softhsm", name("Des3Ecb64KiB/kavo", 0),
          name("Des3Ecb64KiB/softhsm", 1), "aim <= 1");
    Ratio(reporter, "find class+id, 1,000 objects: kavo / softhsm", name("FindClassId1000/kavo", 0),
          name("FindClassId1000/softhsm", 1), "aim <= 1");
    Ratio(reporter, "RSA-2048 PSS sign: kavo / softhsm", name("RsaPssSign2048/kavo", 0),
          name("RsaPssSign2048/softhsm", 1), "aim <= 1");
    Ratio(reporter, "RSA-2048 OAEP decrypt: kavo / softhsm", name("RsaOaepDecrypt2048/kavo", 0),
          name("RsaOaepDecrypt2048/softhsm", 1), "aim <= 1");
    Ratio(reporter, "AES-256-CBC 64 KiB: kavo / softhsm", name("AesCbc64KiB/kavo", 0),
          name("AesCbc64KiB/softhsm", 1), "aim <= 1");
    Ratio(reporter, "SHA-256 64 KiB: kavo / softhsm", name("Sha256Digest64KiB/kavo", 0),
          name("Sha256Digest64KiB/softhsm", 1), "aim <= 1");
    Ratio(reporter, "HMAC-SHA256 64 KiB: kavo / softhsm", name("HmacSha256_64KiB/kavo", 0),
          name("HmacSha256_64KiB/softhsm", 1), "aim <= 1");
    Ratio(reporter, "ECDSA P-256 sign: kavo / softhsm", name("EcdsaP256Sign/kavo", 0),
          name("EcdsaP256Sign/softhsm", 1), "aim <= 1");
    Ratio(reporter, "RSA-2048 sign: kavo / openssl", name("RsaSign2048/kavo", 0),
          "RsaSign2048/openssl", "aim <= 1.2");
    Ratio(reporter, "RSA-2048 decrypt: kavo / openssl", name("RsaDecrypt2048/kavo", 0),
          "RsaDecrypt2048/openssl", "aim <= 1.2");
    Ratio(reporter, "find: 10,000 objects / 100 objects", "FindClassId/kavo/objects:10000/10000",
          "FindClassId/kavo/objects:100/100", "aim <= 3");
    std::printf("%-44s %8.0f   (aim <= 1024)\n", "heap per loaded object, bytes", g_bytesPerObject);
    if (const double *t = reporter.Time("Reopen/kavo/objects:100000/iterations:5"))
        std::printf("%-44s %8.1f   (aim <= 100)\n", "restart with 100,000 objects, ms", *t);
    std::printf("%-44s %8.1f\n", "C_Finalize with 100,000 objects loaded, ms", g_finalizeMs);
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    return 0;
}
