// EC keys and ECDSA on P-256 and P-384: keys made on the token sign what
// OpenSSL verifies, keys made by OpenSSL and imported verify what OpenSSL
// signed, and the errors of bad curves, lengths and keys.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>

#include <iterator>

#include "tests/softtoken/ModuleFixture.h"

namespace kstest {
namespace {

// These bytes go to the token as CKA_EC_PARAMS and are compared unchanged with what it returns for
// a generated key.
const Bytes kP256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const Bytes kP384 = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};

struct Curve {
    const char *name;  // OpenSSL's
    Bytes params;
    // Bytes in one coordinate, 32 or 48. Other sizes follow from it: a raw signature has 2 * field
    // bytes and an uncompressed point 2 * field + 1.
    size_t field;
};

// An OpenSSL public key from a CKA_EC_POINT (DER OCTET STRING).
std::shared_ptr<EVP_PKEY> PublicKey(const Curve &c, const Bytes &ecPoint) {
    // Skips the DER tag and length. Contents below 128 bytes have a one-byte length, which covers
    // the 65 and 97 byte points of P-256 and P-384, so 2 bytes are skipped; from 128 to 255 bytes
    // the length is 0x81 plus one byte, making 3.
    size_t head = ecPoint.size() > 2 && ecPoint[1] == 0x81 ? 3 : 2;
    Bytes point(ecPoint.begin() + static_cast<std::ptrdiff_t>(head), ecPoint.end());
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, c.name, 0);
    // The builder may keep just a pointer to this data, so point has to stay alive until
    // OSSL_PARAM_BLD_to_param has run.
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM *p = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    // Stays null if OpenSSL rejects the point, so the caller must test the returned pointer before
    // using it.
    EVP_PKEY *key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, p);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(p);
    OSSL_PARAM_BLD_free(bld);
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// r || s as a DER ECDSA-Sig-Value, and back.
Bytes ToDer(const Bytes &rs) {
    // Both halves have the same width, so 64 bytes split into 32 for r and 32 for s.
    size_t half = rs.size() / 2;
    ECDSA_SIG *s = ECDSA_SIG_new();
    // On success ECDSA_SIG_set0 takes over both numbers, and freeing the signature frees them as
    // well.
    ECDSA_SIG_set0(s, BN_bin2bn(rs.data(), static_cast<int>(half), nullptr),
                   BN_bin2bn(rs.data() + half, static_cast<int>(half), nullptr));
    // Starting from null makes OpenSSL allocate the output, which is why it is released with
    // OPENSSL_free after copying.
    unsigned char *der = nullptr;
    int n = i2d_ECDSA_SIG(s, &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    ECDSA_SIG_free(s);
    return out;
}

// DER integers drop leading zeros while the token expects fixed widths, so each number is padded
// on the left to the field size: a 31-byte r on P-256 gets one zero byte in front.
Bytes FromDer(const Bytes &der, size_t field) {
    // d2i_ECDSA_SIG advances the pointer it is given, so it works on a copy.
    const unsigned char *p = der.data();
    ECDSA_SIG *s = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    Bytes out(2 * field);
    // The get0 calls lend numbers still owned by s, so they are copied out before it is freed.
    BN_bn2binpad(ECDSA_SIG_get0_r(s), out.data(), static_cast<int>(field));
    BN_bn2binpad(ECDSA_SIG_get0_s(s), out.data() + field, static_cast<int>(field));
    ECDSA_SIG_free(s);
    return out;
}

// OpenSSL's check of a hash-and-sign signature (md null: data is the hash).
bool OsslVerify(EVP_PKEY *key, const char *md, const Bytes &data, const Bytes &rs) {
    Bytes der = ToDer(rs);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok;
    if (md) {
        // OpenSSL reports success as 1 and failures as 0 or a negative value, so a plain truth
        // test would accept errors.
        ok = EVP_DigestVerifyInit_ex(ctx, nullptr, md, nullptr, nullptr, key, nullptr) == 1 &&
             EVP_DigestVerify(ctx, der.data(), der.size(), data.data(), data.size()) == 1;
    } else {
        EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(key, nullptr);
        ok = EVP_PKEY_verify_init(pctx) == 1 &&
             EVP_PKEY_verify(pctx, der.data(), der.size(), data.data(), data.size()) == 1;
        EVP_PKEY_CTX_free(pctx);
    }
    EVP_MD_CTX_free(ctx);
    return ok;
}

struct EcCase {
    const char *name;
    Curve curve;
    CK_MECHANISM_TYPE mech;
    const char *md;  // the hash the mechanism makes; null for CKM_ECDSA
};

// Opens a logged-in session and keeps the current key pair in pub and priv, filled either by
// Generate or by importing. The Sign and Verify helpers return the module's result code, so tests
// can expect failures as well as success.
class EcdsaTest : public ModuleTest, public ::testing::WithParamInterface<EcCase> {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        s = Open();
        ASSERT_EQ(Login(s), CKR_OK);
    }
    // The expected result is a parameter so that refused curves go through the same templates as
    // good ones.
    void Generate(const Bytes &params, CK_RV want = CKR_OK) {
        CK_MECHANISM gen = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE pubT[] = {{CKA_EC_PARAMS, const_cast<unsigned char *>(params.data()),
                                static_cast<CK_ULONG>(params.size())},
                               {CKA_VERIFY, &yes, 1}};
        // The private key is asked to be a token object, the public one is not. The curve is named
        // just in the public template.
        CK_ATTRIBUTE privT[] = {{CKA_SIGN, &yes, 1}, {CKA_TOKEN, &yes, 1}};
        ASSERT_EQ(f->C_GenerateKeyPair(s, &gen, pubT, std::size(pubT), privT, std::size(privT),
                                       &pub, &priv),
                  want);
    }
    // The input the mechanism signs: the message, or its SHA-256 for CKM_ECDSA.
    Bytes Input(const EcCase &c, const Bytes &msg) {
        // A hashing mechanism takes the message itself. Plain CKM_ECDSA takes a finished hash,
        // here the 32 bytes of SHA-256 on either curve.
        if (c.md) return msg;
        Bytes h(32);
        unsigned n = 0;
        EVP_Digest(msg.data(), msg.size(), h.data(), &n, EVP_sha256(), nullptr);
        return h;
    }
    // Asks for the length, sizes the buffer, then signs. The first failing step decides the
    // result, so an error may come from the init, from the length query or from signing itself.
    CK_RV Sign(CK_MECHANISM_TYPE mech, CK_OBJECT_HANDLE key, const Bytes &in, Bytes &sig) {
        CK_MECHANISM m = {mech, nullptr, 0};
        CK_RV rv = f->C_SignInit(s, &m, key);
        if (rv != CKR_OK) return rv;
        CK_ULONG len = 0;
        rv = f->C_Sign(s, const_cast<unsigned char *>(in.data()), in.size(), nullptr, &len);
        if (rv != CKR_OK) return rv;
        sig.resize(len);
        rv = f->C_Sign(s, const_cast<unsigned char *>(in.data()), in.size(), sig.data(), &len);
        // Trims the buffer if the signature turned out shorter than the length first reported.
        sig.resize(len);
        return rv;
    }
    // Returns the init error if there is one, otherwise the verdict on the signature.
    CK_RV Verify(CK_MECHANISM_TYPE mech, CK_OBJECT_HANDLE key, const Bytes &in, const Bytes &sig) {
        CK_MECHANISM m = {mech, nullptr, 0};
        CK_RV rv = f->C_VerifyInit(s, &m, key);
        if (rv != CKR_OK) return rv;
        return f->C_Verify(s, const_cast<unsigned char *>(in.data()), in.size(),
                           const_cast<unsigned char *>(sig.data()), sig.size());
    }
    CK_SESSION_HANDLE s = 0;
    CK_OBJECT_HANDLE pub = 0, priv = 0;
};

TEST_P(EcdsaTest, TokenKeySignsWhatOpenSslVerifies) {
    const EcCase &c = GetParam();
    Generate(c.curve.params);
    // The private template did not name the curve, so the token must have carried it over from the
    // public one.
    EXPECT_EQ(Attr(s, priv, CKA_EC_PARAMS), c.curve.params);
    CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
    EXPECT_EQ(f->C_GetAttributeValue(s, priv, &value, 1), CKR_ATTRIBUTE_SENSITIVE);
    // OpenSSL's key is built from nothing but the token's public attribute, which makes the check
    // below independent of the module.
    auto key = PublicKey(c.curve, Attr(s, pub, CKA_EC_POINT));
    ASSERT_TRUE(key);
    Bytes msg(300, 'm'), in = Input(c, msg), sig;
    ASSERT_EQ(Sign(c.mech, priv, in, sig), CKR_OK);
    EXPECT_EQ(sig.size(), 2 * c.curve.field);
    EXPECT_TRUE(OsslVerify(key.get(), c.md, in, sig));
    EXPECT_EQ(Verify(c.mech, pub, in, sig), CKR_OK);
    Bytes bad = sig;
    // The middle index is the first byte of s, 32 on P-256, so r stays intact and the length is
    // still right.
    bad[bad.size() / 2] ^= 1;
    EXPECT_EQ(Verify(c.mech, pub, in, bad), CKR_SIGNATURE_INVALID);
    // Leaves an odd length, 63 bytes on P-256, which must be refused as a length error before the
    // contents matter.
    bad.pop_back();
    EXPECT_EQ(Verify(c.mech, pub, in, bad), CKR_SIGNATURE_LEN_RANGE);

    // The hashing mechanisms also take the message in parts.
    if (!c.md) return;
    CK_MECHANISM m = {c.mech, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(s, &m, priv), CKR_OK);
    ASSERT_EQ(f->C_SignUpdate(s, msg.data(), 100), CKR_OK);
    ASSERT_EQ(f->C_SignUpdate(s, msg.data() + 100, msg.size() - 100), CKR_OK);
    // One byte too small, 63 on P-256. The refusal must report the full length and keep the
    // operation open, since the second C_SignFinal passes no data again.
    Bytes parts(2 * c.curve.field - 1);
    CK_ULONG len = parts.size();
    ASSERT_EQ(f->C_SignFinal(s, parts.data(), &len), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 2 * c.curve.field);
    parts.resize(len);
    ASSERT_EQ(f->C_SignFinal(s, parts.data(), &len), CKR_OK);
    // Two ECDSA signatures of one message can differ, so the result is verified rather than
    // compared with sig.
    EXPECT_TRUE(OsslVerify(key.get(), c.md, msg, parts));
}

TEST_P(EcdsaTest, ImportedKeyVerifiesWhatOpenSslSigned) {
    const EcCase &c = GetParam();
    EVP_PKEY *raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", c.curve.name);
    ASSERT_NE(raw, nullptr);
    // Takes ownership of raw, which remains usable until the test ends, even if an assertion
    // returns early.
    std::shared_ptr<EVP_PKEY> k(raw, EVP_PKEY_free);
    // One form byte followed by both coordinates: 65 bytes on P-256 and 97 on P-384.
    Bytes point(2 * c.curve.field + 1);
    size_t n = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(raw, OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                              point.size(), &n),
              1);
    // Starting from null makes OpenSSL allocate the number, so it has to be freed here.
    BIGNUM *d = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(raw, OSSL_PKEY_PARAM_PRIV_KEY, &d), 1);
    Bytes value(c.curve.field);
    // Padding keeps the private value at the full field size even when its leading bytes are zero.
    BN_bn2binpad(d, value.data(), static_cast<int>(value.size()));
    BN_free(d);
    // The point bare, as some applications store it; the token also takes
    // the DER form its own keys have.
    CK_OBJECT_CLASS pubCls = CKO_PUBLIC_KEY, privCls = CKO_PRIVATE_KEY;
    CK_KEY_TYPE ec = CKK_EC;
    // Neither template grants signing or verifying, so the checks below also rely on the defaults
    // for imported keys.
    CK_ATTRIBUTE pubT[] = {{CKA_CLASS, &pubCls, sizeof pubCls},
                           {CKA_KEY_TYPE, &ec, sizeof ec},
                           {CKA_EC_PARAMS, const_cast<unsigned char *>(c.curve.params.data()),
                            static_cast<CK_ULONG>(c.curve.params.size())},
                           {CKA_EC_POINT, point.data(), static_cast<CK_ULONG>(point.size())}};
    CK_ATTRIBUTE privT[] = {{CKA_CLASS, &privCls, sizeof privCls},
                            {CKA_KEY_TYPE, &ec, sizeof ec},
                            {CKA_EC_PARAMS, const_cast<unsigned char *>(c.curve.params.data()),
                             static_cast<CK_ULONG>(c.curve.params.size())},
                            {CKA_VALUE, value.data(), static_cast<CK_ULONG>(value.size())}};
    ASSERT_EQ(f->C_CreateObject(s, pubT, std::size(pubT), &pub), CKR_OK);
    ASSERT_EQ(f->C_CreateObject(s, privT, std::size(privT), &priv), CKR_OK);

    Bytes msg(77, 'x'), in = Input(c, msg);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // Large enough for both curves: a P-384 signature in DER takes at most 104 bytes. derLen
    // passes the capacity in and brings the actual length back.
    Bytes der(200);
    size_t derLen = der.size();
    if (c.md) {
        ASSERT_EQ(EVP_DigestSignInit_ex(ctx, nullptr, c.md, nullptr, nullptr, raw, nullptr), 1);
        ASSERT_EQ(EVP_DigestSign(ctx, der.data(), &derLen, in.data(), in.size()), 1);
    } else {
        EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(raw, nullptr);
        ASSERT_EQ(EVP_PKEY_sign_init(pctx), 1);
        ASSERT_EQ(EVP_PKEY_sign(pctx, der.data(), &derLen, in.data(), in.size()), 1);
        EVP_PKEY_CTX_free(pctx);
    }
    EVP_MD_CTX_free(ctx);
    der.resize(derLen);
    // OpenSSL produces DER, the token wants r and s side by side, so the signature is converted
    // first.
    EXPECT_EQ(Verify(c.mech, pub, in, FromDer(der, c.curve.field)), CKR_OK);
    // The opposite direction shows that the imported private value belongs to the imported point.
    Bytes sig;
    ASSERT_EQ(Sign(c.mech, priv, in, sig), CKR_OK);
    EXPECT_TRUE(OsslVerify(raw, c.md, in, sig));
}

// Copies the parameter bytes at start-up, so these must stay below kP256 and kP384: globals in one
// source file are initialised in the order they appear.
const Curve kCurveP256 = {"P-256", kP256, 32}, kCurveP384 = {"P-384", kP384, 48};

// The hashes are both shorter and longer than the field. SHA-1 gives 20 bytes for P-256's 32, and
// SHA-512 gives 64 for P-384's 48, where ECDSA uses just the leftmost bits.
INSTANTIATE_TEST_SUITE_P(
    Curves, EcdsaTest,
    ::testing::Values(EcCase{"P256Ecdsa", kCurveP256, CKM_ECDSA, nullptr},
                      EcCase{"P256EcdsaSha256", kCurveP256, CKM_ECDSA_SHA256, "SHA256"},
                      EcCase{"P256EcdsaSha1", kCurveP256, CKM_ECDSA_SHA1, "SHA1"},
                      EcCase{"P256EcdsaSha224", kCurveP256, CKM_ECDSA_SHA224, "SHA224"},
                      EcCase{"P384Ecdsa", kCurveP384, CKM_ECDSA, nullptr},
                      EcCase{"P384EcdsaSha384", kCurveP384, CKM_ECDSA_SHA384, "SHA384"},
                      EcCase{"P384EcdsaSha512", kCurveP384, CKM_ECDSA_SHA512, "SHA512"}),
    [](const ::testing::TestParamInfo<EcCase> &i) { return i.param.name; });

// Borrows the session and helpers for a test without a parameter, so GetParam must not be called
// in it.
class EcErrorTest : public EcdsaTest {};

TEST_F(EcErrorTest, CurvesKeysAndLengthsTheTokenRefuses) {
    // secp256k1 is not one of the token's curves.
    const Bytes k1 = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x0A};
    Generate(k1, CKR_DOMAIN_PARAMS_INVALID);
    // A good pair follows the refused one, so the errors below cannot be blamed on missing keys.
    Generate(kP256);
    Bytes sig;
    EXPECT_EQ(Sign(CKM_ECDSA, pub, Bytes(32, 1), sig), CKR_KEY_TYPE_INCONSISTENT);
    // 65 bytes is one more than the longest hash used in these tests, the 64 bytes of SHA-512.
    EXPECT_EQ(Sign(CKM_ECDSA, priv, Bytes(65, 1), sig), CKR_DATA_LEN_RANGE);
    RsaParts rsa = MakeRsa(1024);
    CK_OBJECT_HANDLE rsaKey = ImportRsaPrivate(f, s, rsa, "rsa");
    // A private key this time, so its RSA type is what has to be refused.
    EXPECT_EQ(Sign(CKM_ECDSA_SHA256, rsaKey, Bytes(32, 1), sig), CKR_KEY_TYPE_INCONSISTENT);
    CK_MECHANISM m = {CKM_ECDSA, nullptr, 0};
    // ECDSA cannot encrypt, so the mechanism is rejected although the key is a valid EC key.
    EXPECT_EQ(f->C_EncryptInit(s, &m, pub), CKR_MECHANISM_INVALID);
    // A point that is not on the curve is refused when the key is made.
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_KEY_TYPE ec = CKK_EC;
    // The length and the leading form byte are right for P-256, so the token has to check the
    // coordinates themselves to notice the bad point.
    Bytes point(65, 0x11);
    point[0] = 0x04;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_KEY_TYPE, &ec, sizeof ec},
                        {CKA_EC_PARAMS, const_cast<unsigned char *>(kP256.data()),
                         static_cast<CK_ULONG>(kP256.size())},
                        {CKA_EC_POINT, point.data(), static_cast<CK_ULONG>(point.size())}};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(f->C_CreateObject(s, t, std::size(t), &h), CKR_ATTRIBUTE_VALUE_INVALID);
    CK_MECHANISM_INFO info{};
    ASSERT_EQ(f->C_GetMechanismInfo(1, CKM_ECDSA_SHA256, &info), CKR_OK);
    // Sizes are in bits and span the two curves, P-256 and P-384.
    EXPECT_EQ(info.ulMinKeySize, 256u);
    EXPECT_EQ(info.ulMaxKeySize, 384u);
    // Masking before the comparison requires these three flags but lets the module report others
    // too.
    EXPECT_EQ(info.flags & (CKF_SIGN | CKF_VERIFY | CKF_EC_NAMEDCURVE),
              CKF_SIGN | CKF_VERIFY | CKF_EC_NAMEDCURVE);
}

}  // namespace
}  // namespace kstest
