#include "tests/softtoken/ModuleFixture.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>
#include <iterator>

#include "platform/ModuleLoader.h"

namespace kstest {

CK_UTF8CHAR_PTR Pin(const char *pin) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin));
}
CK_ULONG PinLen(const char *pin) { return static_cast<CK_ULONG>(std::strlen(pin)); }

void ModuleTest::SetUp() {
    m_store = std::make_unique<kavotest::TestStore>(Tokens());
    m_module = platform::LoadModule(KST_MODULE_PATH);
    ASSERT_NE(m_module, nullptr) << KST_MODULE_PATH;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(Symbol("C_GetFunctionList"));
    ASSERT_NE(get, nullptr);
    ASSERT_EQ(get(&f), CKR_OK);
    if (InitializeFirst()) {
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    }
}

void ModuleTest::TearDown() {
    if (f) f->C_Finalize(nullptr);
}

void *ModuleTest::Symbol(const char *name) { return platform::GetSymbol(m_module, name); }

CK_SESSION_HANDLE ModuleTest::Open(CK_SLOT_ID slot, bool rw) {
    CK_SESSION_HANDLE s = 0;
    EXPECT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION | (rw ? CKF_RW_SESSION : 0), nullptr,
                               nullptr, &s),
              CKR_OK);
    return s;
}

CK_RV ModuleTest::Login(CK_SESSION_HANDLE s, CK_USER_TYPE who) {
    const char *pin = who == CKU_SO ? kavotest::kSoPin : kavotest::kUserPin;
    return f->C_Login(s, who, Pin(pin), PinLen(pin));
}

CK_OBJECT_HANDLE ModuleTest::MakeData(CK_SESSION_HANDLE s, const std::string &label,
                                      const std::string &value, bool token, bool priv) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL tok = token ? CK_TRUE : CK_FALSE, pr = priv ? CK_TRUE : CK_FALSE;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &cls, sizeof cls},
        {CKA_TOKEN, &tok, 1},
        {CKA_PRIVATE, &pr, 1},
        {CKA_LABEL, const_cast<char *>(label.data()), static_cast<CK_ULONG>(label.size())},
        {CKA_VALUE, const_cast<char *>(value.data()), static_cast<CK_ULONG>(value.size())},
    };
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(f->C_CreateObject(s, tmpl, std::size(tmpl), &h), CKR_OK) << label;
    return h;
}

std::vector<CK_OBJECT_HANDLE> ModuleTest::Find(CK_SESSION_HANDLE s,
                                               std::vector<CK_ATTRIBUTE> tmpl) {
    std::vector<CK_OBJECT_HANDLE> out;
    EXPECT_EQ(f->C_FindObjectsInit(s, tmpl.data(), tmpl.size()), CKR_OK);
    CK_OBJECT_HANDLE h[16];
    CK_ULONG n = 0;
    do {
        EXPECT_EQ(f->C_FindObjects(s, h, 16, &n), CKR_OK);
        out.insert(out.end(), h, h + n);
    } while (n == 16);
    EXPECT_EQ(f->C_FindObjectsFinal(s), CKR_OK);
    return out;
}

Bytes ModuleTest::Attr(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a = {type, nullptr, 0};
    EXPECT_EQ(f->C_GetAttributeValue(s, h, &a, 1), CKR_OK) << std::hex << type;
    if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return {};
    Bytes v(a.ulValueLen);
    a.pValue = v.data();
    EXPECT_EQ(f->C_GetAttributeValue(s, h, &a, 1), CKR_OK);
    return v;
}

CK_TOKEN_INFO ModuleTest::TokenInfo(CK_SLOT_ID slot) {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
    return info;
}

void ModuleTest::Restart() {
    ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
}

namespace {

Bytes Bn(EVP_PKEY *key, const char *name) {
    BIGNUM *bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1) << name;
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

EVP_PKEY *PublicKey(const RsaParts &k) {
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    BIGNUM *n = BN_bin2bn(k.n.data(), static_cast<int>(k.n.size()), nullptr);
    BIGNUM *e = BN_bin2bn(k.e.data(), static_cast<int>(k.e.size()), nullptr);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    return key;
}

}  // namespace

RsaParts MakeRsa(int bits) {
    EVP_PKEY *key = EVP_RSA_gen(static_cast<unsigned>(bits));
    RsaParts k;
    if (!key) {
        ADD_FAILURE() << "EVP_RSA_gen";
        return k;
    }
    k.n = Bn(key, OSSL_PKEY_PARAM_RSA_N);
    k.e = Bn(key, OSSL_PKEY_PARAM_RSA_E);
    k.d = Bn(key, OSSL_PKEY_PARAM_RSA_D);
    k.p = Bn(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
    k.q = Bn(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
    k.dp = Bn(key, OSSL_PKEY_PARAM_RSA_EXPONENT1);
    k.dq = Bn(key, OSSL_PKEY_PARAM_RSA_EXPONENT2);
    k.qi = Bn(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    k.pkey.reset(key, EVP_PKEY_free);
    return k;
}

static CK_ATTRIBUTE A(CK_ATTRIBUTE_TYPE t, const Bytes &v) {
    return {t, const_cast<unsigned char *>(v.data()), static_cast<CK_ULONG>(v.size())};
}

CK_OBJECT_HANDLE ImportRsaPrivate(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, const RsaParts &k,
                                  const std::string &id, bool decrypt, bool sign) {
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_KEY_TYPE type = CKK_RSA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &cls, sizeof cls},
        {CKA_TOKEN, &yes, 1},
        {CKA_PRIVATE, &yes, 1},
        {CKA_ID, const_cast<char *>(id.data()), static_cast<CK_ULONG>(id.size())},
        {CKA_KEY_TYPE, &type, sizeof type},
        {CKA_EXTRACTABLE, &no, 1},
        A(CKA_MODULUS, k.n),
        A(CKA_PUBLIC_EXPONENT, k.e),
        A(CKA_PRIME_1, k.p),
        A(CKA_PRIME_2, k.q),
        A(CKA_EXPONENT_1, k.dp),
        A(CKA_EXPONENT_2, k.dq),
        A(CKA_COEFFICIENT, k.qi),
        A(CKA_PRIVATE_EXPONENT, k.d),
        {CKA_DECRYPT, decrypt ? &yes : &no, 1},
        {CKA_SIGN, sign ? &yes : &no, 1},
    };
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(f->C_CreateObject(s, tmpl, sizeof tmpl / sizeof tmpl[0], &h), CKR_OK);
    return h;
}

CK_OBJECT_HANDLE ImportRsaPublic(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, const RsaParts &k,
                                 const std::string &id) {
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = CKK_RSA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &cls, sizeof cls},
        {CKA_TOKEN, &yes, 1},
        {CKA_PRIVATE, &no, 1},
        {CKA_ID, const_cast<char *>(id.data()), static_cast<CK_ULONG>(id.size())},
        {CKA_KEY_TYPE, &type, sizeof type},
        A(CKA_MODULUS, k.n),
        A(CKA_PUBLIC_EXPONENT, k.e),
        {CKA_ENCRYPT, &yes, 1},
        {CKA_VERIFY, &yes, 1},
    };
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(f->C_CreateObject(s, tmpl, sizeof tmpl / sizeof tmpl[0], &h), CKR_OK);
    return h;
}

bool OsslVerify(const RsaParts &k, const Bytes &data, const Bytes &sig) {
    EVP_PKEY *key = PublicKey(k);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = EVP_PKEY_verify_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_verify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

Bytes OsslEncrypt(const RsaParts &k, const Bytes &data) {
    EVP_PKEY *key = PublicKey(k);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes out(k.n.size());
    size_t n = out.size();
    bool ok = EVP_PKEY_encrypt_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_encrypt(ctx, out.data(), &n, data.data(), data.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok) ADD_FAILURE() << "EVP_PKEY_encrypt";
    out.resize(ok ? n : 0);
    return out;
}

}  // namespace kstest
