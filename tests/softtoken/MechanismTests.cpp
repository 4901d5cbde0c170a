// The mechanisms of the table against OpenSSL's own results and published
// vectors (FIPS 180, SP 800-38A, RFC 3394/5649/4231), multi-part against
// single-part, and the error codes of bad lengths, parameters and keys.
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <cstring>

#include "tests/softtoken/ModuleFixture.h"

namespace kstest {
namespace {

Bytes Hex(const char *h) {
    Bytes out;
    for (size_t i = 0; h[i] && h[i + 1]; i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(std::string(h + i, 2), nullptr, 16)));
    return out;
}

Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
    return b;
}

Bytes Text(const char *s) { return Bytes(s, s + std::strlen(s)); }

// OpenSSL's digest of the data.
Bytes RefDigest(const char *md, const Bytes &data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EVP_MD *m = EVP_MD_fetch(nullptr, md, nullptr);
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &n, m, nullptr), 1) << md;
    EVP_MD_free(m);
    out.resize(n);
    return out;
}

// A library context of OpenSSL's with the legacy provider beside the
// default one: single DES is only there. Kept until the process ends.
OSSL_LIB_CTX *RefContext() {
    static OSSL_LIB_CTX *ctx = [] {
        OSSL_LIB_CTX *c = OSSL_LIB_CTX_new();
        if (c && (!OSSL_PROVIDER_load(c, "default") || !OSSL_PROVIDER_load(c, "legacy")))
            ADD_FAILURE() << "OpenSSL's default and legacy providers do not load";
        return c;
    }();
    return ctx;
}

// OpenSSL's cipher of the data.
Bytes RefCipher(const char *name, const Bytes &key, const Bytes &iv, bool pad, const Bytes &in) {
    EVP_CIPHER *c = EVP_CIPHER_fetch(RefContext(), name, nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    bool ok =
        c &&
        EVP_EncryptInit_ex2(ctx, c, key.data(), iv.empty() ? nullptr : iv.data(), nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) == 1 &&
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, out.data() + n, &m) == 1;
    EXPECT_TRUE(ok) << name;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

class MechTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        s = Open();
        ASSERT_EQ(Login(s), CKR_OK);
    }
    // A session secret key with every use allowed unless told otherwise.
    CK_OBJECT_HANDLE Secret(CK_KEY_TYPE type, const Bytes &value, bool extractable = true,
                            bool encrypt = true) {
        CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        CK_BBOOL yes = CK_TRUE, no = CK_FALSE, enc = encrypt ? CK_TRUE : CK_FALSE;
        CK_BBOOL ext = extractable ? CK_TRUE : CK_FALSE;
        CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                               {CKA_KEY_TYPE, &type, sizeof type},
                               {CKA_SENSITIVE, &no, 1},
                               {CKA_EXTRACTABLE, &ext, 1},
                               {CKA_ENCRYPT, &enc, 1},
                               {CKA_DECRYPT, &yes, 1},
                               {CKA_SIGN, &yes, 1},
                               {CKA_VERIFY, &yes, 1},
                               {CKA_WRAP, &yes, 1},
                               {CKA_UNWRAP, &yes, 1},
                               {CKA_VALUE, const_cast<unsigned char *>(value.data()),
                                static_cast<CK_ULONG>(value.size())}};
        CK_OBJECT_HANDLE h = 0;
        EXPECT_EQ(f->C_CreateObject(s, tmpl, std::size(tmpl), &h), CKR_OK);
        return h;
    }
    // Single-part encryption or decryption with the length query first.
    Bytes Once(const CK_MECHANISM &m, CK_OBJECT_HANDLE key, bool encrypt, const Bytes &in) {
        CK_MECHANISM mech = m;
        CK_ULONG len = 0;
        auto *data = const_cast<unsigned char *>(in.data());
        if (encrypt) {
            EXPECT_EQ(f->C_EncryptInit(s, &mech, key), CKR_OK);
            EXPECT_EQ(f->C_Encrypt(s, data, in.size(), nullptr, &len), CKR_OK);
        } else {
            EXPECT_EQ(f->C_DecryptInit(s, &mech, key), CKR_OK);
            EXPECT_EQ(f->C_Decrypt(s, data, in.size(), nullptr, &len), CKR_OK);
        }
        Bytes out(len);
        CK_RV rv = encrypt ? f->C_Encrypt(s, data, in.size(), out.data(), &len)
                           : f->C_Decrypt(s, data, in.size(), out.data(), &len);
        EXPECT_EQ(rv, CKR_OK);
        out.resize(len);
        return out;
    }
    // Multi-part, in uneven parts.
    Bytes Parts(const CK_MECHANISM &m, CK_OBJECT_HANDLE key, bool encrypt, const Bytes &in) {
        CK_MECHANISM mech = m;
        EXPECT_EQ(encrypt ? f->C_EncryptInit(s, &mech, key) : f->C_DecryptInit(s, &mech, key),
                  CKR_OK);
        Bytes out;
        size_t pos = 0, step = 5;
        while (pos < in.size()) {
            size_t n = std::min(step, in.size() - pos);
            Bytes part(n + 32);
            CK_ULONG len = part.size();
            auto *p = const_cast<unsigned char *>(in.data() + pos);
            EXPECT_EQ(encrypt ? f->C_EncryptUpdate(s, p, n, part.data(), &len)
                              : f->C_DecryptUpdate(s, p, n, part.data(), &len),
                      CKR_OK);
            out.insert(out.end(), part.begin(), part.begin() + static_cast<long>(len));
            pos += n;
            step += 12;
        }
        Bytes last(32);
        CK_ULONG len = last.size();
        EXPECT_EQ(encrypt ? f->C_EncryptFinal(s, last.data(), &len)
                          : f->C_DecryptFinal(s, last.data(), &len),
                  CKR_OK);
        out.insert(out.end(), last.begin(), last.begin() + static_cast<long>(len));
        return out;
    }
    CK_SESSION_HANDLE s = 0;
};

// ---- Digests ----

struct DigestCase {
    const char *name;
    CK_MECHANISM_TYPE mech;
    const char *md;
};

class DigestTest : public MechTest, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(DigestTest, SingleMultiPartAndKeyMatchOpenSsl) {
    const DigestCase &c = GetParam();
    CK_MECHANISM mech = {c.mech, nullptr, 0};
    Bytes data = Pattern(1000), want = RefDigest(c.md, data);
    ASSERT_EQ(f->C_DigestInit(s, &mech), CKR_OK);
    CK_ULONG len = 0;
    ASSERT_EQ(f->C_Digest(s, data.data(), data.size(), nullptr, &len), CKR_OK);
    ASSERT_EQ(len, want.size());
    Bytes out(len);
    len = 3;
    EXPECT_EQ(f->C_Digest(s, data.data(), data.size(), out.data(), &len), CKR_BUFFER_TOO_SMALL);
    ASSERT_EQ(f->C_Digest(s, data.data(), data.size(), out.data(), &len), CKR_OK);
    EXPECT_EQ(out, want);

    ASSERT_EQ(f->C_DigestInit(s, &mech), CKR_OK);
    for (size_t pos = 0, step = 1; pos < data.size(); pos += step, step = step * 2 + 1)
        ASSERT_EQ(f->C_DigestUpdate(s, data.data() + pos, std::min(step, data.size() - pos)),
                  CKR_OK);
    len = out.size();
    ASSERT_EQ(f->C_DigestFinal(s, out.data(), &len), CKR_OK);
    EXPECT_EQ(out, want);

    // C_DigestKey feeds the key's value in the middle of the message.
    Bytes value = Pattern(24);
    CK_OBJECT_HANDLE key = Secret(CKK_GENERIC_SECRET, value);
    Bytes joined = Text("ab");
    joined.insert(joined.end(), value.begin(), value.end());
    ASSERT_EQ(f->C_DigestInit(s, &mech), CKR_OK);
    ASSERT_EQ(f->C_DigestUpdate(s, joined.data(), 2), CKR_OK);
    ASSERT_EQ(f->C_DigestKey(s, key), CKR_OK);
    len = out.size();
    ASSERT_EQ(f->C_DigestFinal(s, out.data(), &len), CKR_OK);
    EXPECT_EQ(out, RefDigest(c.md, joined));
}

INSTANTIATE_TEST_SUITE_P(Hashes, DigestTest,
                         ::testing::Values(DigestCase{"Md5", CKM_MD5, "MD5"},
                                           DigestCase{"Sha1", CKM_SHA_1, "SHA1"},
                                           DigestCase{"Sha224", CKM_SHA224, "SHA224"},
                                           DigestCase{"Sha256", CKM_SHA256, "SHA256"},
                                           DigestCase{"Sha384", CKM_SHA384, "SHA384"},
                                           DigestCase{"Sha512", CKM_SHA512, "SHA512"}),
                         [](const ::testing::TestParamInfo<DigestCase> &i) {
                             return i.param.name;
                         });

TEST_F(MechTest, DigestKnownAnswerAndErrors) {
    CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
    Bytes abc = Text("abc"), out(32);
    CK_ULONG len = out.size();
    ASSERT_EQ(f->C_DigestInit(s, &sha), CKR_OK);
    EXPECT_EQ(f->C_DigestInit(s, &sha), CKR_OPERATION_ACTIVE);
    ASSERT_EQ(f->C_Digest(s, abc.data(), abc.size(), out.data(), &len), CKR_OK);
    EXPECT_EQ(out, Hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(f->C_DigestUpdate(s, abc.data(), 3), CKR_OPERATION_NOT_INITIALIZED);
    CK_MECHANISM none = {CKM_SHA512_224, nullptr, 0};
    EXPECT_EQ(f->C_DigestInit(s, &none), CKR_MECHANISM_INVALID);
    ASSERT_EQ(f->C_DigestInit(s, &sha), CKR_OK);
    CK_OBJECT_HANDLE pub = ImportRsaPublic(f, s, MakeRsa(1024), "pub");
    EXPECT_EQ(f->C_DigestKey(s, pub), CKR_KEY_INDIGESTIBLE);
    EXPECT_EQ(f->C_DigestKey(s, 0x777), CKR_KEY_HANDLE_INVALID);
    // Once parts have begun, the single-part form is refused, and like any
    // failed single-part call it ends the operation.
    ASSERT_EQ(f->C_DigestUpdate(s, abc.data(), 3), CKR_OK);
    EXPECT_EQ(f->C_Digest(s, abc.data(), 3, out.data(), &len), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(f->C_DigestFinal(s, out.data(), &len), CKR_OPERATION_NOT_INITIALIZED);
}

// ---- Block ciphers ----

struct CipherCase {
    const char *name;
    CK_KEY_TYPE keyType;
    CK_MECHANISM_TYPE mech;
    const char *ossl;
    size_t keyLen, ivLen;  // ivLen 16 with CKM_AES_CTR: the counter block
    bool pad;
    size_t dataLen;
};

class BlockCipherTest : public MechTest, public ::testing::WithParamInterface<CipherCase> {};

TEST_P(BlockCipherTest, SingleAndMultiPartMatchOpenSsl) {
    const CipherCase &c = GetParam();
    Bytes key = Pattern(c.keyLen + 3), iv = Pattern(c.ivLen + 9);
    key.erase(key.begin(), key.begin() + 3);
    iv.erase(iv.begin(), iv.begin() + 9);
    CK_AES_CTR_PARAMS ctr{};
    CK_MECHANISM mech = {c.mech, c.ivLen ? iv.data() : nullptr, static_cast<CK_ULONG>(c.ivLen)};
    if (c.mech == CKM_AES_CTR) {
        ctr.ulCounterBits = 128;
        std::copy(iv.begin(), iv.end(), ctr.cb);
        mech = {c.mech, &ctr, sizeof ctr};
    }
    CK_OBJECT_HANDLE h = Secret(c.keyType, key);
    Bytes plain = Pattern(c.dataLen), want = RefCipher(c.ossl, key, iv, c.pad, plain);
    EXPECT_EQ(Once(mech, h, true, plain), want);
    EXPECT_EQ(Parts(mech, h, true, plain), want);
    EXPECT_EQ(Once(mech, h, false, want), plain);
    EXPECT_EQ(Parts(mech, h, false, want), plain);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BlockCipherTest,
    ::testing::Values(
        CipherCase{"Aes128Ecb", CKK_AES, CKM_AES_ECB, "AES-128-ECB", 16, 0, false, 64},
        CipherCase{"Aes192Cbc", CKK_AES, CKM_AES_CBC, "AES-192-CBC", 24, 16, false, 64},
        CipherCase{"Aes256CbcPad", CKK_AES, CKM_AES_CBC_PAD, "AES-256-CBC", 32, 16, true, 67},
        CipherCase{"Aes128CbcPadWhole", CKK_AES, CKM_AES_CBC_PAD, "AES-128-CBC", 16, 16, true, 48},
        CipherCase{"Aes128Ctr", CKK_AES, CKM_AES_CTR, "AES-128-CTR", 16, 16, false, 67},
        CipherCase{"Des3Cbc", CKK_DES3, CKM_DES3_CBC, "DES-EDE3-CBC", 24, 8, false, 64},
        CipherCase{"Des3CbcPad", CKK_DES3, CKM_DES3_CBC_PAD, "DES-EDE3-CBC", 24, 8, true, 61},
        CipherCase{"Des2Ecb", CKK_DES2, CKM_DES3_ECB, "DES-EDE-ECB", 16, 0, false, 40},
        CipherCase{"DesCbc", CKK_DES, CKM_DES_CBC, "DES-CBC", 8, 8, false, 64},
        CipherCase{"DesCbcPad", CKK_DES, CKM_DES_CBC_PAD, "DES-CBC", 8, 8, true, 61},
        CipherCase{"MakerEcb", CKK_KAVO_SSF, CKM_KAVO_SSF_ECB, "SM4-ECB", 16, 0, false, 64}),
    [](const ::testing::TestParamInfo<CipherCase> &i) { return i.param.name; });

TEST_F(MechTest, AesKnownAnswers) {
    // SP 800-38A F.1.1, F.2.1 and F.5.1, first block.
    Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    Bytes plain = Hex("6bc1bee22e409f96e93d7e117393172a");
    Bytes iv = Hex("000102030405060708090a0b0c0d0e0f");
    CK_OBJECT_HANDLE h = Secret(CKK_AES, key);
    CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0}, cbc = {CKM_AES_CBC, iv.data(), 16};
    EXPECT_EQ(Once(ecb, h, true, plain), Hex("3ad77bb40d7a3660a89ecaf32466ef97"));
    EXPECT_EQ(Once(cbc, h, true, plain), Hex("7649abac8119b246cee98e9b12e9197d"));
    CK_AES_CTR_PARAMS ctr{128, {}};
    Bytes cb = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    std::copy(cb.begin(), cb.end(), ctr.cb);
    CK_MECHANISM ctrMech = {CKM_AES_CTR, &ctr, sizeof ctr};
    EXPECT_EQ(Once(ctrMech, h, true, plain), Hex("874d6191b620e3261bef6864990db6ce"));
}

// The length rules of the multi-part forms: what an update of updateLen
// bytes and the final step answer.
struct PartsCase {
    const char *name;
    CK_MECHANISM_TYPE mech;
    bool encrypt;
    size_t updateLen, updateOut;
    CK_RV finalRv;
    size_t finalOut;
};

class PartsLengthTest : public MechTest, public ::testing::WithParamInterface<PartsCase> {};

TEST_P(PartsLengthTest, FinalAnswersAsTheStandardSays) {
    const PartsCase &c = GetParam();
    Bytes key(16, 0x42), iv(16, 0x24);
    CK_OBJECT_HANDLE h = Secret(CKK_AES, key);
    CK_MECHANISM mech = {c.mech, c.mech == CKM_AES_ECB ? nullptr : iv.data(),
                         c.mech == CKM_AES_ECB ? 0u : 16u};
    Bytes in = Pattern(c.updateLen), out(64);
    if (!c.encrypt && c.updateLen % 16 == 0)
        in = RefCipher("AES-128-CBC", key, iv, true, Pattern(20));
    CK_ULONG len = out.size();
    if (c.encrypt) {
        ASSERT_EQ(f->C_EncryptInit(s, &mech, h), CKR_OK);
        ASSERT_EQ(f->C_EncryptUpdate(s, in.data(), in.size(), out.data(), &len), CKR_OK);
    } else {
        ASSERT_EQ(f->C_DecryptInit(s, &mech, h), CKR_OK);
        ASSERT_EQ(f->C_DecryptUpdate(s, in.data(), in.size(), out.data(), &len), CKR_OK);
    }
    EXPECT_EQ(len, c.updateOut);
    // A one-byte buffer first: too small whenever there is output.
    len = 1;
    auto final = [&](unsigned char *p, CK_ULONG *l) {
        return c.encrypt ? f->C_EncryptFinal(s, p, l) : f->C_DecryptFinal(s, p, l);
    };
    CK_RV rv = final(out.data(), &len);
    if (c.finalRv == CKR_OK && c.finalOut > 1) {
        EXPECT_EQ(rv, CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(len, c.finalOut);
        len = out.size();
        rv = final(out.data(), &len);
    }
    EXPECT_EQ(rv, c.finalRv);
    if (rv == CKR_OK) {
        EXPECT_EQ(len, c.finalOut);
    }
    // Either way the operation has ended.
    len = out.size();
    EXPECT_EQ(final(out.data(), &len), CKR_OPERATION_NOT_INITIALIZED);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, PartsLengthTest,
    ::testing::Values(
        PartsCase{"EcbEncryptPartial", CKM_AES_ECB, true, 20, 16, CKR_DATA_LEN_RANGE, 0},
        PartsCase{"EcbDecryptPartial", CKM_AES_ECB, false, 20, 16, CKR_ENCRYPTED_DATA_LEN_RANGE, 0},
        PartsCase{"CbcEncryptWhole", CKM_AES_CBC, true, 32, 32, CKR_OK, 0},
        PartsCase{"PadEncryptAddsBlock", CKM_AES_CBC_PAD, true, 20, 16, CKR_OK, 16},
        PartsCase{"PadDecryptPartial", CKM_AES_CBC_PAD, false, 20, 16, CKR_ENCRYPTED_DATA_LEN_RANGE,
                  0},
        // 32 bytes of cipher text of 20: the last block is held for the final step.
        PartsCase{"PadDecryptHoldsLastBlock", CKM_AES_CBC_PAD, false, 32, 16, CKR_OK, 4}),
    [](const ::testing::TestParamInfo<PartsCase> &i) { return i.param.name; });

TEST_F(MechTest, CipherLengthAndBufferRules) {
    Bytes key(16, 7), iv(16, 1);
    CK_OBJECT_HANDLE h = Secret(CKK_AES, key);
    CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0}, pad = {CKM_AES_CBC_PAD, iv.data(), 16};
    Bytes in = Pattern(32), out(64);
    CK_ULONG len = 16;
    // A short update buffer leaves the operation as it was.
    ASSERT_EQ(f->C_EncryptInit(s, &ecb, h), CKR_OK);
    EXPECT_EQ(f->C_EncryptUpdate(s, in.data(), 32, out.data(), &len), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 32u);
    ASSERT_EQ(f->C_EncryptUpdate(s, in.data(), 32, out.data(), &len), CKR_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), RefCipher("AES-128-ECB", key, {}, false, in));
    // A single-part call after parts is refused and ends the operation.
    EXPECT_EQ(f->C_Encrypt(s, in.data(), 32, out.data(), &len), CKR_OPERATION_ACTIVE);
    len = out.size();
    EXPECT_EQ(f->C_EncryptFinal(s, out.data(), &len), CKR_OPERATION_NOT_INITIALIZED);
    // Single-part lengths.
    ASSERT_EQ(f->C_EncryptInit(s, &ecb, h), CKR_OK);
    len = out.size();
    EXPECT_EQ(f->C_Encrypt(s, in.data(), 20, out.data(), &len), CKR_DATA_LEN_RANGE);
    ASSERT_EQ(f->C_DecryptInit(s, &pad, h), CKR_OK);
    EXPECT_EQ(f->C_Decrypt(s, in.data(), 20, out.data(), &len), CKR_ENCRYPTED_DATA_LEN_RANGE);
    // Padded decryption: a buffer of the exact plain length is enough, and
    // a bad padding is reported.
    Bytes enc = RefCipher("AES-128-CBC", key, iv, true, Pattern(20));
    ASSERT_EQ(f->C_DecryptInit(s, &pad, h), CKR_OK);
    len = 19;
    EXPECT_EQ(f->C_Decrypt(s, enc.data(), enc.size(), out.data(), &len), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 20u);
    ASSERT_EQ(f->C_Decrypt(s, enc.data(), enc.size(), out.data(), &len), CKR_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 20), Pattern(20));
    Bytes badPad = RefCipher("AES-128-CBC", key, iv, false, Bytes(16, 0));
    ASSERT_EQ(f->C_DecryptInit(s, &pad, h), CKR_OK);
    len = out.size();
    EXPECT_EQ(f->C_Decrypt(s, badPad.data(), 16, out.data(), &len), CKR_ENCRYPTED_DATA_INVALID);
}

struct InitCase {
    const char *name;
    CK_MECHANISM_TYPE mech;
    size_t paramLen;
    CK_KEY_TYPE keyType;
    size_t keyLen;
    bool encryptAllowed;
    CK_RV rv;
};

class CipherInitTest : public MechTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(CipherInitTest, ChecksParametersAndKeys) {
    const InitCase &c = GetParam();
    CK_OBJECT_HANDLE h = Secret(c.keyType, Pattern(c.keyLen), true, c.encryptAllowed);
    Bytes param(c.paramLen ? c.paramLen : 1);
    CK_MECHANISM mech = {c.mech, c.paramLen ? param.data() : nullptr,
                         static_cast<CK_ULONG>(c.paramLen)};
    EXPECT_EQ(f->C_EncryptInit(s, &mech, h), c.rv);
}

INSTANTIATE_TEST_SUITE_P(
    Init, CipherInitTest,
    ::testing::Values(
        InitCase{"CbcShortIv", CKM_AES_CBC, 8, CKK_AES, 16, true, CKR_MECHANISM_PARAM_INVALID},
        InitCase{"EcbWithParam", CKM_AES_ECB, 16, CKK_AES, 16, true, CKR_MECHANISM_PARAM_INVALID},
        InitCase{"CtrNoParam", CKM_AES_CTR, 0, CKK_AES, 16, true, CKR_MECHANISM_PARAM_INVALID},
        InitCase{"AesWithDes3Key", CKM_AES_CBC, 16, CKK_DES3, 24, true, CKR_KEY_TYPE_INCONSISTENT},
        InitCase{"Des3WithAesKey", CKM_DES3_CBC, 8, CKK_AES, 16, true, CKR_KEY_TYPE_INCONSISTENT},
        InitCase{"HmacKeyForAes", CKM_AES_ECB, 0, CKK_GENERIC_SECRET, 16, true,
                 CKR_KEY_TYPE_INCONSISTENT},
        InitCase{"NotForEncryption", CKM_AES_ECB, 0, CKK_AES, 16, false,
                 CKR_KEY_FUNCTION_NOT_PERMITTED},
        InitCase{"DigestIsNoCipher", CKM_SHA256, 0, CKK_AES, 16, true, CKR_MECHANISM_INVALID}),
    [](const ::testing::TestParamInfo<InitCase> &i) { return i.param.name; });

TEST_F(MechTest, AesKeyGeneration) {
    CK_MECHANISM gen = {CKM_AES_KEY_GEN, nullptr, 0};
    for (CK_ULONG want : {16ul, 24ul, 32ul}) {
        CK_ATTRIBUTE tmpl[] = {{CKA_VALUE_LEN, &want, sizeof want}};
        CK_OBJECT_HANDLE h = 0;
        ASSERT_EQ(f->C_GenerateKey(s, &gen, tmpl, std::size(tmpl), &h), CKR_OK);
        EXPECT_EQ(Attr(s, h, CKA_VALUE).size(), want);
        CK_ULONG mech = 0;
        Bytes m = Attr(s, h, CKA_KEY_GEN_MECHANISM);
        std::memcpy(&mech, m.data(), sizeof mech);
        EXPECT_EQ(mech, CKM_AES_KEY_GEN);
        Bytes data = Pattern(32);
        CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
        EXPECT_EQ(Once(ecb, h, false, Once(ecb, h, true, data)), data);
    }
    CK_ULONG odd = 20;
    CK_ATTRIBUTE bad[] = {{CKA_VALUE_LEN, &odd, sizeof odd}};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(f->C_GenerateKey(s, &gen, bad, std::size(bad), &h), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(f->C_GenerateKey(s, &gen, nullptr, 0, &h), CKR_TEMPLATE_INCOMPLETE);
    // An imported key was made by no mechanism of the token.
    Bytes m = Attr(s, Secret(CKK_AES, Pattern(16)), CKA_KEY_GEN_MECHANISM);
    CK_ULONG mech = 0;
    std::memcpy(&mech, m.data(), sizeof mech);
    EXPECT_EQ(mech, CK_UNAVAILABLE_INFORMATION);
}

// Where a key came from and what it has always been, as a key made on the
// token, one imported, and ones made safer after they were made.
struct OriginCase {
    const char *name;
    bool generated;
    CK_BBOOL sensitive, extractable;
    CK_ATTRIBUTE_TYPE later;  // set to the safer value after the key is made; 0: none
    CK_BBOOL local, alwaysSensitive, neverExtractable;
};

class KeyOriginTest : public MechTest, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(KeyOriginTest, OriginAttributesFollowTheKeysHistory) {
    const OriginCase &c = GetParam();
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_AES;
    CK_ULONG len = 16;
    Bytes value = Pattern(16);
    CK_BBOOL sensitive = c.sensitive, extractable = c.extractable, yes = CK_TRUE;
    CK_ATTRIBUTE tmpl[] = {{CKA_SENSITIVE, &sensitive, 1},
                           {CKA_EXTRACTABLE, &extractable, 1},
                           {CKA_ENCRYPT, &yes, 1},
                           {CKA_CLASS, &cls, sizeof cls},
                           {CKA_KEY_TYPE, &type, sizeof type},
                           {CKA_VALUE, value.data(), static_cast<CK_ULONG>(value.size())}};
    CK_ATTRIBUTE genT[] = {tmpl[0], tmpl[1], tmpl[2], {CKA_VALUE_LEN, &len, sizeof len}};
    CK_MECHANISM gen = {CKM_AES_KEY_GEN, nullptr, 0};
    CK_OBJECT_HANDLE h = 0;
    ASSERT_EQ(c.generated ? f->C_GenerateKey(s, &gen, genT, std::size(genT), &h)
                          : f->C_CreateObject(s, tmpl, std::size(tmpl), &h),
              CKR_OK);
    if (c.later != 0) {
        CK_BBOOL safer = c.later == CKA_SENSITIVE ? CK_TRUE : CK_FALSE;
        CK_ATTRIBUTE set = {c.later, &safer, 1};
        ASSERT_EQ(f->C_SetAttributeValue(s, h, &set, 1), CKR_OK);
    }
    EXPECT_EQ(Attr(s, h, CKA_LOCAL), Bytes{c.local});
    EXPECT_EQ(Attr(s, h, CKA_ALWAYS_SENSITIVE), Bytes{c.alwaysSensitive});
    EXPECT_EQ(Attr(s, h, CKA_NEVER_EXTRACTABLE), Bytes{c.neverExtractable});
    CK_ULONG mech = 0;
    Bytes m = Attr(s, h, CKA_KEY_GEN_MECHANISM);
    ASSERT_EQ(m.size(), sizeof mech);
    std::memcpy(&mech, m.data(), sizeof mech);
    EXPECT_EQ(mech, c.generated ? CKM_AES_KEY_GEN : CK_UNAVAILABLE_INFORMATION);
    // The value can be read only from a key that is neither sensitive nor
    // unextractable now, whatever it was before.
    bool hidden = c.sensitive || !c.extractable || c.later != 0;
    Bytes buf(32);
    CK_ATTRIBUTE read = {CKA_VALUE, buf.data(), static_cast<CK_ULONG>(buf.size())};
    EXPECT_EQ(f->C_GetAttributeValue(s, h, &read, 1), hidden ? CKR_ATTRIBUTE_SENSITIVE : CKR_OK);
    if (hidden) {
        EXPECT_EQ(read.ulValueLen, CK_UNAVAILABLE_INFORMATION);
    }
}

constexpr CK_BBOOL T = CK_TRUE, F = CK_FALSE;
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyOriginTest,
    ::testing::Values(OriginCase{"GeneratedSensitiveUnextractable", true, T, F, 0, T, T, T},
                      OriginCase{"GeneratedInTheOpen", true, F, T, 0, T, F, F},
                      OriginCase{"GeneratedMadeSensitiveLater", true, F, T, CKA_SENSITIVE, T, F, F},
                      OriginCase{"GeneratedMadeUnextractableLater", true, F, T, CKA_EXTRACTABLE, T,
                                 F, F},
                      OriginCase{"ImportedSensitiveUnextractable", false, T, F, 0, F, F, F}),
    [](const ::testing::TestParamInfo<OriginCase> &i) { return i.param.name; });

// ---- HMAC ----

struct HmacCase {
    const char *name;
    CK_MECHANISM_TYPE mech;
    const char *md;
};

class HmacTest : public MechTest, public ::testing::WithParamInterface<HmacCase> {};

TEST_P(HmacTest, SignsAsOpenSslAndVerifies) {
    const HmacCase &c = GetParam();
    // RFC 4231 test case 2.
    Bytes key = Text("Jefe"), data = Text("what do ya want for nothing?");
    Bytes want(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EVP_MD *md = EVP_MD_fetch(nullptr, c.md, nullptr);
    HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), want.data(), &n);
    EVP_MD_free(md);
    want.resize(n);
    if (c.mech == CKM_SHA256_HMAC) {
        EXPECT_EQ(want, Hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    }
    CK_OBJECT_HANDLE h = Secret(CKK_GENERIC_SECRET, key);
    CK_MECHANISM mech = {c.mech, nullptr, 0};
    Bytes mac(64);
    CK_ULONG len = 0;
    ASSERT_EQ(f->C_SignInit(s, &mech, h), CKR_OK);
    ASSERT_EQ(f->C_Sign(s, data.data(), data.size(), nullptr, &len), CKR_OK);
    EXPECT_EQ(len, want.size());
    ASSERT_EQ(f->C_Sign(s, data.data(), data.size(), mac.data(), &len), CKR_OK);
    EXPECT_EQ(Bytes(mac.begin(), mac.begin() + len), want);
    ASSERT_EQ(f->C_SignInit(s, &mech, h), CKR_OK);
    ASSERT_EQ(f->C_SignUpdate(s, data.data(), 10), CKR_OK);
    ASSERT_EQ(f->C_SignUpdate(s, data.data() + 10, data.size() - 10), CKR_OK);
    len = mac.size();
    ASSERT_EQ(f->C_SignFinal(s, mac.data(), &len), CKR_OK);
    EXPECT_EQ(Bytes(mac.begin(), mac.begin() + len), want);

    ASSERT_EQ(f->C_VerifyInit(s, &mech, h), CKR_OK);
    EXPECT_EQ(f->C_Verify(s, data.data(), data.size(), want.data(), want.size()), CKR_OK);
    ASSERT_EQ(f->C_VerifyInit(s, &mech, h), CKR_OK);
    ASSERT_EQ(f->C_VerifyUpdate(s, data.data(), data.size()), CKR_OK);
    EXPECT_EQ(f->C_VerifyFinal(s, want.data(), want.size()), CKR_OK);
    want[0] ^= 1;
    ASSERT_EQ(f->C_VerifyInit(s, &mech, h), CKR_OK);
    EXPECT_EQ(f->C_Verify(s, data.data(), data.size(), want.data(), want.size()),
              CKR_SIGNATURE_INVALID);
    ASSERT_EQ(f->C_VerifyInit(s, &mech, h), CKR_OK);
    EXPECT_EQ(f->C_Verify(s, data.data(), data.size(), want.data(), want.size() - 1),
              CKR_SIGNATURE_LEN_RANGE);
}

INSTANTIATE_TEST_SUITE_P(Hashes, HmacTest,
                         ::testing::Values(HmacCase{"Sha1", CKM_SHA_1_HMAC, "SHA1"},
                                           HmacCase{"Sha224", CKM_SHA224_HMAC, "SHA224"},
                                           HmacCase{"Sha256", CKM_SHA256_HMAC, "SHA256"},
                                           HmacCase{"Sha384", CKM_SHA384_HMAC, "SHA384"},
                                           HmacCase{"Sha512", CKM_SHA512_HMAC, "SHA512"}),
                         [](const ::testing::TestParamInfo<HmacCase> &i) { return i.param.name; });

TEST_F(MechTest, GenericSecretKeysForHmac) {
    CK_MECHANISM gen = {CKM_GENERIC_SECRET_KEY_GEN, nullptr, 0};
    CK_ULONG len = 32;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_VALUE_LEN, &len, sizeof len}, {CKA_SIGN, &yes, 1}, {CKA_VERIFY, &yes, 1}};
    CK_OBJECT_HANDLE h = 0;
    ASSERT_EQ(f->C_GenerateKey(s, &gen, tmpl, std::size(tmpl), &h), CKR_OK);
    CK_MECHANISM mac = {CKM_SHA256_HMAC, nullptr, 0};
    Bytes data = Pattern(100), sig(32);
    CK_ULONG n = sig.size();
    ASSERT_EQ(f->C_SignInit(s, &mac, h), CKR_OK);
    ASSERT_EQ(f->C_Sign(s, data.data(), data.size(), sig.data(), &n), CKR_OK);
    ASSERT_EQ(f->C_VerifyInit(s, &mac, h), CKR_OK);
    EXPECT_EQ(f->C_Verify(s, data.data(), data.size(), sig.data(), n), CKR_OK);
    EXPECT_EQ(f->C_GenerateKey(s, &gen, tmpl + 1, 2, &h), CKR_TEMPLATE_INCOMPLETE);
}

// ---- RSA: hash-and-sign, PSS, OAEP ----

class RsaMechTest : public MechTest {
protected:
    void SetUp() override {
        MechTest::SetUp();
        static const RsaParts shared = MakeRsa(1024);
        k = shared;
        priv = ImportRsaPrivate(f, s, k, "k");
        pub = ImportRsaPublic(f, s, k, "k");
    }
    RsaParts k;
    CK_OBJECT_HANDLE priv = 0, pub = 0;
};

// PKCS#1 v1.5 signatures of empty data and of data as long as the key
// allows: each verifies, and a changed one does not.
TEST_F(RsaMechTest, RawSignaturesOfEveryLengthVerify) {
    CK_MECHANISM raw = {CKM_RSA_PKCS, nullptr, 0};
    for (size_t n : {size_t{0}, size_t{1}, size_t{117}}) {
        Bytes data = Pattern(n), sig(128);
        CK_ULONG len = sig.size();
        ASSERT_EQ(f->C_SignInit(s, &raw, priv), CKR_OK);
        ASSERT_EQ(f->C_Sign(s, data.data(), n, sig.data(), &len), CKR_OK) << n;
        ASSERT_EQ(f->C_VerifyInit(s, &raw, pub), CKR_OK);
        EXPECT_EQ(f->C_Verify(s, data.data(), n, sig.data(), len), CKR_OK) << n;
        sig[5] ^= 1;
        ASSERT_EQ(f->C_VerifyInit(s, &raw, pub), CKR_OK);
        EXPECT_EQ(f->C_Verify(s, data.data(), n, sig.data(), len), CKR_SIGNATURE_INVALID) << n;
    }
}

struct SignCase {
    const char *name;
    CK_MECHANISM_TYPE mech;
    const char *md;            // the hash OpenSSL verifies with
    bool pss, raw;             // raw: the token signs a hash made outside
    CK_RSA_PKCS_PSS_PARAMS p;  // used when pss
};

class RsaSignTest : public RsaMechTest, public ::testing::WithParamInterface<SignCase> {
protected:
    // OpenSSL's verification of a signature of data.
    bool RefVerify(const SignCase &c, const Bytes &data, const Bytes &sig) {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        EVP_PKEY_CTX *pctx = nullptr;
        bool ok = EVP_DigestVerifyInit_ex(ctx, &pctx, c.md, nullptr, nullptr, k.pkey.get(),
                                          nullptr) == 1 &&
                  SetPadding(c, pctx) &&
                  EVP_DigestVerify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
        EVP_MD_CTX_free(ctx);
        return ok;
    }
    Bytes RefSign(const SignCase &c, const Bytes &data) {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        EVP_PKEY_CTX *pctx = nullptr;
        Bytes sig(256);
        size_t n = sig.size();
        bool ok =
            EVP_DigestSignInit_ex(ctx, &pctx, c.md, nullptr, nullptr, k.pkey.get(), nullptr) == 1 &&
            SetPadding(c, pctx) &&
            EVP_DigestSign(ctx, sig.data(), &n, data.data(), data.size()) == 1;
        EVP_MD_CTX_free(ctx);
        EXPECT_TRUE(ok);
        sig.resize(n);
        return sig;
    }
    static bool SetPadding(const SignCase &c, EVP_PKEY_CTX *pctx) {
        if (!c.pss) return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1;
        const char *mgf = c.p.mgf == CKG_MGF1_SHA1 ? "SHA1" : c.md;
        return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
               EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, mgf, nullptr) == 1 &&
               EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, static_cast<int>(c.p.sLen)) == 1;
    }
};

TEST_P(RsaSignTest, TokenAndOpenSslAgree) {
    SignCase c = GetParam();
    CK_MECHANISM mech = {c.mech, c.pss ? &c.p : nullptr,
                         static_cast<CK_ULONG>(c.pss ? sizeof c.p : 0)};
    Bytes data = Pattern(300), in = c.raw ? RefDigest(c.md, data) : data, sig(128);
    CK_ULONG len = 0;
    ASSERT_EQ(f->C_SignInit(s, &mech, priv), CKR_OK);
    ASSERT_EQ(f->C_Sign(s, in.data(), in.size(), nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 128u);
    ASSERT_EQ(f->C_Sign(s, in.data(), in.size(), sig.data(), &len), CKR_OK);
    EXPECT_TRUE(RefVerify(c, data, sig));
    if (!c.raw) {
        Bytes parts(128);
        ASSERT_EQ(f->C_SignInit(s, &mech, priv), CKR_OK);
        ASSERT_EQ(f->C_SignUpdate(s, data.data(), 100), CKR_OK);
        ASSERT_EQ(f->C_SignUpdate(s, data.data() + 100, 200), CKR_OK);
        len = parts.size();
        ASSERT_EQ(f->C_SignFinal(s, parts.data(), &len), CKR_OK);
        EXPECT_TRUE(RefVerify(c, data, parts));
        if (!c.pss) {
            EXPECT_EQ(parts, sig);  // PKCS#1 v1.5 is deterministic
        }
    }
    Bytes ref = RefSign(c, data);
    ASSERT_EQ(f->C_VerifyInit(s, &mech, pub), CKR_OK);
    EXPECT_EQ(f->C_Verify(s, in.data(), in.size(), ref.data(), ref.size()), CKR_OK);
    if (!c.raw) {
        ASSERT_EQ(f->C_VerifyInit(s, &mech, pub), CKR_OK);
        ASSERT_EQ(f->C_VerifyUpdate(s, data.data(), 7), CKR_OK);
        ASSERT_EQ(f->C_VerifyUpdate(s, data.data() + 7, data.size() - 7), CKR_OK);
        EXPECT_EQ(f->C_VerifyFinal(s, ref.data(), ref.size()), CKR_OK);
    }
    ref[10] ^= 4;
    ASSERT_EQ(f->C_VerifyInit(s, &mech, pub), CKR_OK);
    EXPECT_EQ(f->C_Verify(s, in.data(), in.size(), ref.data(), ref.size()), CKR_SIGNATURE_INVALID);
    ASSERT_EQ(f->C_VerifyInit(s, &mech, pub), CKR_OK);
    EXPECT_EQ(f->C_Verify(s, in.data(), in.size(), ref.data(), 127), CKR_SIGNATURE_LEN_RANGE);
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, RsaSignTest,
    ::testing::Values(
        SignCase{"Sha1Pkcs", CKM_SHA1_RSA_PKCS, "SHA1", false, false, {}},
        SignCase{"Sha256Pkcs", CKM_SHA256_RSA_PKCS, "SHA256", false, false, {}},
        SignCase{"Sha224Pkcs", CKM_SHA224_RSA_PKCS, "SHA224", false, false, {}},
        SignCase{"Sha384Pkcs", CKM_SHA384_RSA_PKCS, "SHA384", false, false, {}},
        SignCase{"Sha512Pkcs", CKM_SHA512_RSA_PKCS, "SHA512", false, false, {}},
        SignCase{
            "Sha1Pss", CKM_SHA1_RSA_PKCS_PSS, "SHA1", true, false, {CKM_SHA_1, CKG_MGF1_SHA1, 20}},
        SignCase{"Sha224Pss",
                 CKM_SHA224_RSA_PKCS_PSS,
                 "SHA224",
                 true,
                 false,
                 {CKM_SHA224, CKG_MGF1_SHA224, 28}},
        SignCase{"Sha512PssShortSalt",
                 CKM_SHA512_RSA_PKCS_PSS,
                 "SHA512",
                 true,
                 false,
                 {CKM_SHA512, CKG_MGF1_SHA512, 32}},
        SignCase{
            "PssOnHash", CKM_RSA_PKCS_PSS, "SHA256", true, true, {CKM_SHA256, CKG_MGF1_SHA256, 32}},
        SignCase{"Sha256Pss",
                 CKM_SHA256_RSA_PKCS_PSS,
                 "SHA256",
                 true,
                 false,
                 {CKM_SHA256, CKG_MGF1_SHA256, 32}},
        SignCase{"Sha384PssMgfSha1NoSalt",
                 CKM_SHA384_RSA_PKCS_PSS,
                 "SHA384",
                 true,
                 false,
                 {CKM_SHA384, CKG_MGF1_SHA1, 0}}),
    [](const ::testing::TestParamInfo<SignCase> &i) { return i.param.name; });

TEST_F(RsaMechTest, PssParameterAndLengthErrors) {
    struct Case {
        const char *name;
        CK_MECHANISM_TYPE mech;
        CK_RSA_PKCS_PSS_PARAMS p;
        CK_ULONG paramLen;
        CK_RV rv;
    } cases[] = {
        {"HashMismatch",
         CKM_SHA256_RSA_PKCS_PSS,
         {CKM_SHA_1, CKG_MGF1_SHA1, 20},
         0,
         CKR_MECHANISM_PARAM_INVALID},
        {"UnknownMgf", CKM_RSA_PKCS_PSS, {CKM_SHA256, 0x99, 20}, 0, CKR_MECHANISM_PARAM_INVALID},
        {"SaltTooLong",
         CKM_RSA_PKCS_PSS,
         {CKM_SHA512, CKG_MGF1_SHA512, 63},
         0,
         CKR_MECHANISM_PARAM_INVALID},
        {"ShortBlock",
         CKM_RSA_PKCS_PSS,
         {CKM_SHA256, CKG_MGF1_SHA256, 20},
         4,
         CKR_MECHANISM_PARAM_INVALID},
    };
    for (Case &c : cases) {
        CK_MECHANISM mech = {c.mech, &c.p,
                             static_cast<CK_ULONG>(c.paramLen ? c.paramLen : sizeof c.p)};
        EXPECT_EQ(f->C_SignInit(s, &mech, priv), c.rv) << c.name;
    }
    CK_MECHANISM none = {CKM_RSA_PKCS_PSS, nullptr, 0};
    EXPECT_EQ(f->C_SignInit(s, &none, priv), CKR_MECHANISM_PARAM_INVALID);
    // The raw mechanism signs a hash of the parameter's length only.
    CK_RSA_PKCS_PSS_PARAMS p = {CKM_SHA256, CKG_MGF1_SHA256, 32};
    CK_MECHANISM pss = {CKM_RSA_PKCS_PSS, &p, sizeof p};
    Bytes hash(31), sig(128);
    CK_ULONG len = sig.size();
    ASSERT_EQ(f->C_SignInit(s, &pss, priv), CKR_OK);
    EXPECT_EQ(f->C_Sign(s, hash.data(), hash.size(), sig.data(), &len), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(f->C_SignInit(s, &pss, pub), CKR_KEY_TYPE_INCONSISTENT);
}

struct OaepCase {
    const char *name;
    CK_MECHANISM_TYPE hash;
    CK_RSA_PKCS_MGF_TYPE mgf;
    const char *md, *label;
};

class RsaOaepTest : public RsaMechTest, public ::testing::WithParamInterface<OaepCase> {
protected:
    bool Setup(EVP_PKEY_CTX *ctx, const OaepCase &c) {
        bool ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, c.md, nullptr) == 1 &&
                  EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, c.md, nullptr) == 1;
        if (ok && *c.label) {
            void *l = OPENSSL_strdup(c.label);
            ok = EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, l, static_cast<int>(strlen(c.label))) == 1;
        }
        return ok;
    }
    Bytes Ref(const OaepCase &c, bool encrypt, const Bytes &in) {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k.pkey.get(), nullptr);
        Bytes out(128);
        size_t n = out.size();
        bool ok = (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
                  Setup(ctx, c) &&
                  (encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &n, in.data(), in.size())
                           : EVP_PKEY_decrypt(ctx, out.data(), &n, in.data(), in.size())) == 1;
        EVP_PKEY_CTX_free(ctx);
        EXPECT_TRUE(ok);
        out.resize(ok ? n : 0);
        return out;
    }
};

TEST_P(RsaOaepTest, TokenAndOpenSslAgree) {
    const OaepCase &c = GetParam();
    CK_RSA_PKCS_OAEP_PARAMS p = {c.hash, c.mgf, CKZ_DATA_SPECIFIED, const_cast<char *>(c.label),
                                 static_cast<CK_ULONG>(strlen(c.label))};
    if (!*c.label) p.pSourceData = nullptr;
    CK_MECHANISM mech = {CKM_RSA_PKCS_OAEP, &p, sizeof p};
    Bytes secret = Text("the OAEP secret");
    EXPECT_EQ(Once(mech, priv, false, Ref(c, true, secret)), secret);
    EXPECT_EQ(Ref(c, false, Once(mech, pub, true, secret)), secret);
    // The largest message is k - 2 hLen - 2 bytes.
    size_t most = 128 - 2 * EVP_MD_get_size(EVP_get_digestbyname(c.md)) - 2;
    Bytes big(most + 1, 1), out(128);
    CK_ULONG len = out.size();
    ASSERT_EQ(f->C_EncryptInit(s, &mech, pub), CKR_OK);
    EXPECT_EQ(f->C_Encrypt(s, big.data(), big.size(), out.data(), &len), CKR_DATA_LEN_RANGE);
    big.pop_back();
    EXPECT_EQ(Ref(c, false, Once(mech, pub, true, big)), big);
}

INSTANTIATE_TEST_SUITE_P(Params, RsaOaepTest,
                         ::testing::Values(OaepCase{"Sha1", CKM_SHA_1, CKG_MGF1_SHA1, "SHA1", ""},
                                           OaepCase{"Sha256Label", CKM_SHA256, CKG_MGF1_SHA256,
                                                    "SHA256", "label"}),
                         [](const ::testing::TestParamInfo<OaepCase> &i) { return i.param.name; });

TEST_F(RsaMechTest, OaepParameterErrors) {
    struct Case {
        const char *name;
        CK_RSA_PKCS_OAEP_PARAMS p;
    } cases[] = {
        {"Md5", {CKM_MD5, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, nullptr, 0}},
        {"BadMgf", {CKM_SHA_1, 0x77, CKZ_DATA_SPECIFIED, nullptr, 0}},
        {"BadSource", {CKM_SHA_1, CKG_MGF1_SHA1, 2, nullptr, 0}},
        {"NullLabel", {CKM_SHA_1, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, nullptr, 4}},
    };
    for (Case &c : cases) {
        CK_MECHANISM mech = {CKM_RSA_PKCS_OAEP, &c.p, sizeof c.p};
        EXPECT_EQ(f->C_EncryptInit(s, &mech, pub), CKR_MECHANISM_PARAM_INVALID) << c.name;
    }
    CK_MECHANISM none = {CKM_RSA_PKCS_OAEP, nullptr, 0};
    EXPECT_EQ(f->C_DecryptInit(s, &none, priv), CKR_MECHANISM_PARAM_INVALID);
}

// ---- Key wrapping ----

TEST_F(MechTest, AesKeyWrapVectors) {
    struct Case {
        const char *name;
        CK_MECHANISM_TYPE mech;
        const char *kek, *key, *wrapped;
    } cases[] = {
        // RFC 3394 4.1 and RFC 5649 6.
        {"Rfc3394", CKM_AES_KEY_WRAP, "000102030405060708090a0b0c0d0e0f",
         "00112233445566778899aabbccddeeff", "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"},
        {"Rfc5649", CKM_AES_KEY_WRAP_PAD, "5840df6e29b02af1ab493b705bf16ea1ae8338f4dcc176a8",
         "c37b7e6492584340bed12207808941155068f738",
         "138bdeaa9b8fa7fc61f97742e72248ee5ae6ae5360d1ae6a5f54f373fa543b6a"},
    };
    for (const Case &c : cases) {
        CK_OBJECT_HANDLE kek = Secret(CKK_AES, Hex(c.kek));
        CK_OBJECT_HANDLE key = Secret(CKK_GENERIC_SECRET, Hex(c.key));
        CK_MECHANISM mech = {c.mech, nullptr, 0};
        CK_ULONG len = 0;
        ASSERT_EQ(f->C_WrapKey(s, &mech, kek, key, nullptr, &len), CKR_OK) << c.name;
        Bytes out(len);
        ASSERT_EQ(f->C_WrapKey(s, &mech, kek, key, out.data(), &len), CKR_OK) << c.name;
        out.resize(len);
        EXPECT_EQ(out, Hex(c.wrapped)) << c.name;
        CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        CK_KEY_TYPE type = CKK_GENERIC_SECRET;
        CK_BBOOL no = CK_FALSE;
        CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                               {CKA_KEY_TYPE, &type, sizeof type},
                               {CKA_SENSITIVE, &no, 1}};
        CK_OBJECT_HANDLE back = 0;
        ASSERT_EQ(
            f->C_UnwrapKey(s, &mech, kek, out.data(), out.size(), tmpl, std::size(tmpl), &back),
            CKR_OK)
            << c.name;
        EXPECT_EQ(Attr(s, back, CKA_VALUE), Hex(c.key)) << c.name;
        EXPECT_EQ(Attr(s, back, CKA_LOCAL), Bytes{CK_FALSE}) << c.name;
        out[3] ^= 1;
        EXPECT_EQ(
            f->C_UnwrapKey(s, &mech, kek, out.data(), out.size(), tmpl, std::size(tmpl), &back),
            CKR_WRAPPED_KEY_INVALID)
            << c.name;
    }
}

TEST_F(MechTest, WrapRules) {
    CK_OBJECT_HANDLE kek = Secret(CKK_AES, Pattern(16));
    CK_OBJECT_HANDLE locked = Secret(CKK_AES, Pattern(32), false);
    CK_OBJECT_HANDLE odd = Secret(CKK_GENERIC_SECRET, Pattern(20));
    CK_MECHANISM wrap = {CKM_AES_KEY_WRAP, nullptr, 0};
    Bytes out(64);
    CK_ULONG len = out.size();
    EXPECT_EQ(f->C_WrapKey(s, &wrap, kek, locked, out.data(), &len), CKR_KEY_UNEXTRACTABLE);
    EXPECT_EQ(f->C_WrapKey(s, &wrap, kek, odd, out.data(), &len), CKR_KEY_SIZE_RANGE);
    EXPECT_EQ(f->C_WrapKey(s, &wrap, odd, kek, out.data(), &len),
              CKR_WRAPPING_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(f->C_WrapKey(s, &wrap, 0x999, kek, out.data(), &len),
              CKR_WRAPPING_KEY_HANDLE_INVALID);
    EXPECT_EQ(f->C_WrapKey(s, &wrap, kek, 0x999, out.data(), &len), CKR_KEY_HANDLE_INVALID);
    len = 8;
    EXPECT_EQ(f->C_WrapKey(s, &wrap, kek, kek, out.data(), &len), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 24u);
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_ATTRIBUTE noType[] = {{CKA_CLASS, &cls, sizeof cls}};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(f->C_UnwrapKey(s, &wrap, kek, out.data(), 24, noType, std::size(noType), &h),
              CKR_TEMPLATE_INCOMPLETE);
}

// The two RSA mechanisms listed for wrapping, each checked by OpenSSL.
struct RsaWrapCase {
    const char *name;
    CK_MECHANISM_TYPE mech;
    int padding;  // OpenSSL's, to recover the key value
};

class RsaWrapTest : public RsaMechTest, public ::testing::WithParamInterface<RsaWrapCase> {};

TEST_P(RsaWrapTest, WrapsAnAesKeyBothWays) {
    const RsaWrapCase &c = GetParam();
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_KEY_TYPE rsa = CKK_RSA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE wrapPub[] = {{CKA_CLASS, &cls, sizeof cls},
                              {CKA_KEY_TYPE, &rsa, sizeof rsa},
                              {CKA_WRAP, &yes, 1},
                              {CKA_MODULUS, k.n.data(), static_cast<CK_ULONG>(k.n.size())},
                              {CKA_PUBLIC_EXPONENT, k.e.data(), static_cast<CK_ULONG>(k.e.size())}};
    CK_OBJECT_HANDLE wpub = 0;
    ASSERT_EQ(f->C_CreateObject(s, wrapPub, std::size(wrapPub), &wpub), CKR_OK);
    Bytes value = Pattern(32);
    CK_OBJECT_HANDLE aes = Secret(CKK_AES, value);
    CK_RSA_PKCS_OAEP_PARAMS p = {CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, nullptr, 0};
    CK_MECHANISM oaep = {c.mech, nullptr, 0};
    if (c.mech == CKM_RSA_PKCS_OAEP) {
        oaep.pParameter = &p;
        oaep.ulParameterLen = sizeof p;
    }
    Bytes wrapped(128);
    CK_ULONG len = wrapped.size();
    ASSERT_EQ(f->C_WrapKey(s, &oaep, wpub, aes, wrapped.data(), &len), CKR_OK);
    // OpenSSL recovers the key value with the private key.
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k.pkey.get(), nullptr);
    Bytes plain(128);
    size_t n = plain.size();
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx, c.padding);
    if (c.padding == RSA_PKCS1_OAEP_PADDING) {
        EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, "SHA256", nullptr);
        EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, "SHA256", nullptr);
    }
    EXPECT_EQ(EVP_PKEY_decrypt(ctx, plain.data(), &n, wrapped.data(), len), 1);
    EVP_PKEY_CTX_free(ctx);
    plain.resize(n);
    EXPECT_EQ(plain, value);
    // The private key needs CKA_UNWRAP, which the import left off.
    CK_OBJECT_CLASS sec = CKO_SECRET_KEY;
    CK_KEY_TYPE aesType = CKK_AES;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &sec, sizeof sec},
                           {CKA_KEY_TYPE, &aesType, sizeof aesType},
                           {CKA_ENCRYPT, &yes, 1}};
    CK_OBJECT_HANDLE back = 0;
    EXPECT_EQ(f->C_UnwrapKey(s, &oaep, priv, wrapped.data(), len, tmpl, std::size(tmpl), &back),
              CKR_KEY_FUNCTION_NOT_PERMITTED);
    CK_ATTRIBUTE allow = {CKA_UNWRAP, &yes, 1};
    ASSERT_EQ(f->C_SetAttributeValue(s, priv, &allow, 1), CKR_OK);
    ASSERT_EQ(f->C_UnwrapKey(s, &oaep, priv, wrapped.data(), len, tmpl, std::size(tmpl), &back),
              CKR_OK);
    CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
    Bytes data = Pattern(16);
    EXPECT_EQ(Once(ecb, back, true, data), RefCipher("AES-256-ECB", value, {}, false, data));
    EXPECT_EQ(Attr(s, back, CKA_ALWAYS_SENSITIVE), Bytes{CK_FALSE});
}

INSTANTIATE_TEST_SUITE_P(
    Mechanisms, RsaWrapTest,
    ::testing::Values(RsaWrapCase{"Oaep", CKM_RSA_PKCS_OAEP, RSA_PKCS1_OAEP_PADDING},
                      RsaWrapCase{"Pkcs", CKM_RSA_PKCS, RSA_PKCS1_PADDING}),
    [](const ::testing::TestParamInfo<RsaWrapCase> &i) { return i.param.name; });

// ---- Functions around the mechanisms ----

TEST_F(MechTest, EveryListedMechanismHasItsInfo) {
    CK_ULONG n = 0;
    ASSERT_EQ(f->C_GetMechanismList(1, nullptr, &n), CKR_OK);
    std::vector<CK_MECHANISM_TYPE> list(n);
    ASSERT_EQ(f->C_GetMechanismList(1, list.data(), &n), CKR_OK);
    for (CK_MECHANISM_TYPE m : list) {
        CK_MECHANISM_INFO mi{};
        ASSERT_EQ(f->C_GetMechanismInfo(1, m, &mi), CKR_OK) << std::hex << m;
        EXPECT_NE(mi.flags, 0u) << std::hex << m;
        EXPECT_LE(mi.ulMinKeySize, mi.ulMaxKeySize) << std::hex << m;
    }
}

TEST_F(MechTest, SeedAndParallelFunctionsAnswer) {
    Bytes seed(8, 1);
    EXPECT_EQ(f->C_SeedRandom(s, seed.data(), seed.size()), CKR_RANDOM_SEED_NOT_SUPPORTED);
    EXPECT_EQ(f->C_SeedRandom(s, nullptr, 8), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_SeedRandom(0x4242, seed.data(), seed.size()), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f->C_GetFunctionStatus(s), CKR_FUNCTION_NOT_PARALLEL);
    EXPECT_EQ(f->C_CancelFunction(s), CKR_FUNCTION_NOT_PARALLEL);
    EXPECT_EQ(f->C_CancelFunction(0x4242), CKR_SESSION_HANDLE_INVALID);
}

}  // namespace
}  // namespace kstest
