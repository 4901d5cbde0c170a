// RSA PKCS#1 v1.5 and the ECB ciphers through the function list.
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <thread>

#include "tests/softtoken/ModuleFixture.h"

namespace kstest {
namespace {

class RsaTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        s = Open();
        ASSERT_EQ(Login(s), CKR_OK);
        static const RsaParts shared = MakeRsa(1024);
        k = shared;
        priv = ImportRsaPrivate(f, s, k, "k1");
        pub = ImportRsaPublic(f, s, k, "k1");
    }
    CK_SESSION_HANDLE s = 0;
    RsaParts k;
    CK_OBJECT_HANDLE priv = 0, pub = 0;
    CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
};

TEST_F(RsaTest, SignaturesVerifyWithOpenSsl) {
    Bytes data(36, 0x42);
    ASSERT_EQ(f->C_SignInit(s, &rsa, priv), CKR_OK);
    CK_ULONG len = 0;
    ASSERT_EQ(f->C_Sign(s, data.data(), data.size(), nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 128u);
    Bytes sig(len);
    len = 10;
    EXPECT_EQ(f->C_Sign(s, data.data(), data.size(), sig.data(), &len), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 128u);
    // Still active after the length query and the short buffer.
    ASSERT_EQ(f->C_Sign(s, data.data(), data.size(), sig.data(), &len), CKR_OK);
    EXPECT_TRUE(OsslVerify(k, data, sig));
    EXPECT_EQ(f->C_Sign(s, data.data(), data.size(), sig.data(), &len),
              CKR_OPERATION_NOT_INITIALIZED);

    ASSERT_EQ(f->C_VerifyInit(s, &rsa, pub), CKR_OK);
    EXPECT_EQ(f->C_Verify(s, data.data(), data.size(), sig.data(), sig.size()), CKR_OK);
    sig[5] ^= 1;
    ASSERT_EQ(f->C_VerifyInit(s, &rsa, pub), CKR_OK);
    EXPECT_EQ(f->C_Verify(s, data.data(), data.size(), sig.data(), sig.size()),
              CKR_SIGNATURE_INVALID);
    ASSERT_EQ(f->C_VerifyInit(s, &rsa, pub), CKR_OK);
    EXPECT_EQ(f->C_Verify(s, data.data(), data.size(), sig.data(), 127), CKR_SIGNATURE_LEN_RANGE);
}

TEST_F(RsaTest, DecryptsWhatOpenSslEncrypted) {
    Bytes plain = {'s', 'e', 'c', 'r', 'e', 't'};
    Bytes enc = OsslEncrypt(k, plain);
    ASSERT_EQ(f->C_DecryptInit(s, &rsa, priv), CKR_OK);
    CK_ULONG len = 0;
    ASSERT_EQ(f->C_Decrypt(s, enc.data(), enc.size(), nullptr, &len), CKR_OK);
    EXPECT_GE(len, plain.size());
    Bytes out(len);
    len = 3;
    EXPECT_EQ(f->C_Decrypt(s, enc.data(), enc.size(), out.data(), &len), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, plain.size());
    ASSERT_EQ(f->C_Decrypt(s, enc.data(), enc.size(), out.data(), &len), CKR_OK);
    out.resize(len);
    EXPECT_EQ(out, plain);
}

TEST_F(RsaTest, EncryptRoundTrip) {
    Bytes plain(117, 0x11);  // the most PKCS#1 v1.5 allows for 1024 bits
    ASSERT_EQ(f->C_EncryptInit(s, &rsa, pub), CKR_OK);
    Bytes enc(128);
    CK_ULONG len = enc.size();
    ASSERT_EQ(f->C_Encrypt(s, plain.data(), plain.size(), enc.data(), &len), CKR_OK);
    ASSERT_EQ(f->C_DecryptInit(s, &rsa, priv), CKR_OK);
    Bytes out(128);
    len = out.size();
    ASSERT_EQ(f->C_Decrypt(s, enc.data(), enc.size(), out.data(), &len), CKR_OK);
    out.resize(len);
    EXPECT_EQ(out, plain);
}

struct LengthCase {
    const char *name;
    CK_FLAGS use;
    size_t len;
    CK_RV rv;
};

class RsaLengthTest : public RsaTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(RsaLengthTest, LengthLimitsEndTheOperation) {
    const LengthCase &c = GetParam();
    Bytes in(c.len, 0x01), out(256);
    CK_ULONG len = out.size();
    CK_RV rv;
    if (c.use == CKF_SIGN) {
        ASSERT_EQ(f->C_SignInit(s, &rsa, priv), CKR_OK);
        rv = f->C_Sign(s, in.data(), in.size(), out.data(), &len);
        EXPECT_EQ(f->C_SignInit(s, &rsa, priv), CKR_OK);  // the failed one ended
    } else if (c.use == CKF_ENCRYPT) {
        ASSERT_EQ(f->C_EncryptInit(s, &rsa, pub), CKR_OK);
        rv = f->C_Encrypt(s, in.data(), in.size(), out.data(), &len);
        EXPECT_EQ(f->C_EncryptInit(s, &rsa, pub), CKR_OK);
    } else {
        ASSERT_EQ(f->C_DecryptInit(s, &rsa, priv), CKR_OK);
        rv = f->C_Decrypt(s, in.data(), in.size(), out.data(), &len);
        EXPECT_EQ(f->C_DecryptInit(s, &rsa, priv), CKR_OK);
    }
    EXPECT_EQ(rv, c.rv);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RsaLengthTest,
    ::testing::Values(LengthCase{"SignTooLong", CKF_SIGN, 118, CKR_DATA_LEN_RANGE},
                      LengthCase{"EncryptTooLong", CKF_ENCRYPT, 118, CKR_DATA_LEN_RANGE},
                      LengthCase{"DecryptShort", CKF_DECRYPT, 127, CKR_ENCRYPTED_DATA_LEN_RANGE},
                      LengthCase{"DecryptLong", CKF_DECRYPT, 129, CKR_ENCRYPTED_DATA_LEN_RANGE},
                      LengthCase{"DecryptGarbage", CKF_DECRYPT, 128, CKR_ENCRYPTED_DATA_INVALID}),
    [](const ::testing::TestParamInfo<LengthCase> &i) { return i.param.name; });

TEST_F(RsaTest, InitChecksKeyAndState) {
    CK_OBJECT_HANDLE signOnly = ImportRsaPrivate(f, s, k, "k2", false, true);
    EXPECT_EQ(f->C_DecryptInit(s, &rsa, signOnly), CKR_KEY_FUNCTION_NOT_PERMITTED);
    EXPECT_EQ(f->C_SignInit(s, &rsa, pub), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(f->C_SignInit(s, &rsa, 0x12345), CKR_KEY_HANDLE_INVALID);
    CK_MECHANISM bogus = {CKM_MD5_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(f->C_SignInit(s, &bogus, priv), CKR_MECHANISM_INVALID);
    EXPECT_EQ(f->C_SignInit(s, nullptr, priv), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(f->C_SignInit(s, &rsa, priv), CKR_OK);
    EXPECT_EQ(f->C_SignInit(s, &rsa, priv), CKR_OPERATION_ACTIVE);
    // Other kinds of operation are independent.
    EXPECT_EQ(f->C_DecryptInit(s, &rsa, priv), CKR_OK);
    Bytes in(4);
    CK_ULONG len = 0;
    EXPECT_EQ(f->C_Encrypt(s, in.data(), in.size(), nullptr, &len), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(f->C_Sign(s, nullptr, 4, nullptr, &len), CKR_ARGUMENTS_BAD);
}

TEST_F(RsaTest, GeneratedKeyPairWorks) {
    CK_ULONG bits = 1024;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE pubT[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_TOKEN, &yes, 1}};
    CK_ATTRIBUTE privT[] = {{CKA_TOKEN, &yes, 1}};
    CK_MECHANISM gen = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE gp = 0, gs = 0;
    ASSERT_EQ(
        f->C_GenerateKeyPair(s, &gen, pubT, std::size(pubT), privT, std::size(privT), &gp, &gs),
        CKR_OK);
    Bytes data(20, 7), sig(128);
    CK_ULONG len = sig.size();
    ASSERT_EQ(f->C_SignInit(s, &rsa, gs), CKR_OK);
    ASSERT_EQ(f->C_Sign(s, data.data(), data.size(), sig.data(), &len), CKR_OK);
    ASSERT_EQ(f->C_VerifyInit(s, &rsa, gp), CKR_OK);
    EXPECT_EQ(f->C_Verify(s, data.data(), data.size(), sig.data(), len), CKR_OK);
    EXPECT_EQ(Attr(s, gs, CKA_LOCAL), Bytes{CK_TRUE});
    CK_ATTRIBUTE d = {CKA_PRIVATE_EXPONENT, nullptr, 0};
    EXPECT_EQ(f->C_GetAttributeValue(s, gs, &d, 1), CKR_ATTRIBUTE_SENSITIVE);
    bits = 512;
    EXPECT_EQ(
        f->C_GenerateKeyPair(s, &gen, pubT, std::size(pubT), privT, std::size(privT), &gp, &gs),
        CKR_KEY_SIZE_RANGE);
    EXPECT_EQ(f->C_GenerateKeyPair(s, &gen, pubT + 1, 1, privT, std::size(privT), &gp, &gs),
              CKR_TEMPLATE_INCOMPLETE);
}

// The library never calls C_Finalize: the module must end cleanly at process
// exit while it still holds parsed keys and fetched ciphers. A child process
// exits; this one, with the module still loaded, goes on to the next test.
TEST_F(RsaTest, ExitWithoutFinalizeWhileHoldingKeys) {
    auto work = [this] {
        Bytes data(20, 1), sig(128), block(8), out(8);
        CK_ULONG len = sig.size();
        CK_MECHANISM gen = {CKM_DES3_KEY_GEN, nullptr, 0}, ecb = {CKM_DES3_ECB, nullptr, 0};
        CK_OBJECT_HANDLE key = 0;
        if (f->C_SignInit(s, &rsa, priv) != CKR_OK ||
            f->C_Sign(s, data.data(), data.size(), sig.data(), &len) != CKR_OK ||
            f->C_GenerateKey(s, &gen, nullptr, 0, &key) != CKR_OK)
            std::exit(3);
        len = out.size();
        if (f->C_EncryptInit(s, &ecb, key) != CKR_OK ||
            f->C_Encrypt(s, block.data(), block.size(), out.data(), &len) != CKR_OK)
            std::exit(4);
        std::exit(0);
    };
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(work(), ::testing::ExitedWithCode(0), "");
}

TEST_F(RsaTest, ThreadsWorkInTheirOwnSessions) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n) {
        threads.emplace_back([&, n] {
            CK_SESSION_HANDLE own = 0;
            if (f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &own)) {
                ++failures;
                return;
            }
            Bytes data(20, static_cast<unsigned char>(n)), sig(128);
            for (int i = 0; i < 20; ++i) {
                CK_ULONG len = sig.size();
                std::string label = "t" + std::to_string(n) + "-" + std::to_string(i);
                CK_OBJECT_CLASS cls = CKO_DATA;
                CK_ATTRIBUTE tmpl[] = {
                    {CKA_CLASS, &cls, sizeof cls},
                    {CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size())}};
                CK_OBJECT_HANDLE h = 0, found = 0;
                CK_ULONG count = 0;
                bool ok = f->C_SignInit(own, &rsa, priv) == CKR_OK &&
                          f->C_Sign(own, data.data(), data.size(), sig.data(), &len) == CKR_OK &&
                          OsslVerify(k, data, sig) &&
                          f->C_CreateObject(own, tmpl, std::size(tmpl), &h) == CKR_OK &&
                          f->C_FindObjectsInit(own, tmpl, std::size(tmpl)) == CKR_OK &&
                          f->C_FindObjects(own, &found, 1, &count) == CKR_OK &&
                          f->C_FindObjectsFinal(own) == CKR_OK && count == 1 && found == h;
                if (!ok) ++failures;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// Known answers: FIPS 81 (DES), a three-key triple-DES vector (same as
// `openssl enc -des-ede3-ecb`), and the SM4 example of GB/T 32907.
struct CipherCase {
    const char *name;
    CK_KEY_TYPE keyType;
    CK_MECHANISM_TYPE mech;
    const char *key, *plain, *cipher;
};

Bytes Hex(const char *h) {
    Bytes out;
    for (size_t i = 0; h[i] && h[i + 1]; i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(std::string(h + i, 2), nullptr, 16)));
    return out;
}

class CipherTest : public ModuleTest, public ::testing::WithParamInterface<CipherCase> {
protected:
    CK_OBJECT_HANDLE MakeKey(CK_SESSION_HANDLE s, CK_KEY_TYPE type, const Bytes &value) {
        CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                               {CKA_KEY_TYPE, &type, sizeof type},
                               {CKA_TOKEN, &yes, 1},
                               {CKA_ENCRYPT, &yes, 1},
                               {CKA_DECRYPT, &yes, 1},
                               {CKA_VALUE, const_cast<unsigned char *>(value.data()),
                                static_cast<CK_ULONG>(value.size())}};
        CK_OBJECT_HANDLE h = 0;
        EXPECT_EQ(f->C_CreateObject(s, tmpl, std::size(tmpl), &h), CKR_OK);
        return h;
    }
};

TEST_P(CipherTest, KnownAnswerBothWays) {
    const CipherCase &c = GetParam();
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    CK_OBJECT_HANDLE key = MakeKey(s, c.keyType, Hex(c.key));
    CK_MECHANISM mech = {c.mech, nullptr, 0};
    Bytes plain = Hex(c.plain), out(plain.size());
    CK_ULONG len = 0;
    ASSERT_EQ(f->C_EncryptInit(s, &mech, key), CKR_OK);
    ASSERT_EQ(f->C_Encrypt(s, plain.data(), plain.size(), nullptr, &len), CKR_OK);
    EXPECT_EQ(len, plain.size());
    ASSERT_EQ(f->C_Encrypt(s, plain.data(), plain.size(), out.data(), &len), CKR_OK);
    EXPECT_EQ(out, Hex(c.cipher));
    ASSERT_EQ(f->C_DecryptInit(s, &mech, key), CKR_OK);
    Bytes back(out.size());
    len = back.size();
    ASSERT_EQ(f->C_Decrypt(s, out.data(), out.size(), back.data(), &len), CKR_OK);
    EXPECT_EQ(back, plain);
    // Partial blocks are refused.
    ASSERT_EQ(f->C_EncryptInit(s, &mech, key), CKR_OK);
    len = out.size();
    EXPECT_EQ(f->C_Encrypt(s, plain.data(), plain.size() - 1, out.data(), &len),
              CKR_DATA_LEN_RANGE);
    ASSERT_EQ(f->C_DecryptInit(s, &mech, key), CKR_OK);
    EXPECT_EQ(f->C_Decrypt(s, out.data(), out.size() - 1, back.data(), &len),
              CKR_ENCRYPTED_DATA_LEN_RANGE);
}

INSTANTIATE_TEST_SUITE_P(
    Ciphers, CipherTest,
    ::testing::Values(CipherCase{"Des", CKK_DES, CKM_DES_ECB, "0123456789abcdef",
                                 "4e6f772069732074", "3fa40e8a984d4815"},
                      CipherCase{"Des3", CKK_DES3, CKM_DES3_ECB,
                                 "0123456789abcdef23456789abcdef01456789abcdef0123",
                                 "4e6f772069732074", "314f8327fa7a09a8"},
                      CipherCase{
                          "Ssf", CKK_KAVO_SSF, CKM_KAVO_SSF_ECB, "0123456789abcdeffedcba9876543210",
                          "0123456789abcdeffedcba9876543210", "681edf34d206965e86b3e94f536e4246"}),
    [](const ::testing::TestParamInfo<CipherCase> &i) { return i.param.name; });

TEST_F(CipherTest, WrongKeyForMechanism) {
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    CK_OBJECT_HANDLE des = MakeKey(s, CKK_DES, Bytes(8, 1));
    CK_MECHANISM des3 = {CKM_DES3_ECB, nullptr, 0}, ssf = {CKM_KAVO_SSF_ECB, nullptr, 0};
    EXPECT_EQ(f->C_EncryptInit(s, &des3, des), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(f->C_EncryptInit(s, &ssf, des), CKR_KEY_TYPE_INCONSISTENT);
    unsigned char iv[8] = {};
    CK_MECHANISM withParam = {CKM_DES_ECB, iv, sizeof iv};
    EXPECT_EQ(f->C_EncryptInit(s, &withParam, des), CKR_MECHANISM_PARAM_INVALID);
}

struct GenCase {
    const char *name;
    CK_MECHANISM_TYPE gen, use;
    size_t len;
};

class KeyGenTest : public CipherTest {};

TEST_F(KeyGenTest, GeneratedSecretKeysCipher) {
    const GenCase cases[] = {{"des", CKM_DES_KEY_GEN, CKM_DES_ECB, 8},
                             {"des2", CKM_DES2_KEY_GEN, CKM_DES3_ECB, 16},
                             {"des3", CKM_DES3_KEY_GEN, CKM_DES3_ECB, 24},
                             {"ssf", CKM_KAVO_SSF_TYPE, CKM_KAVO_SSF_ECB, 16}};
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    for (const GenCase &c : cases) {
        CK_MECHANISM gen = {c.gen, nullptr, 0}, use = {c.use, nullptr, 0};
        CK_OBJECT_HANDLE key = 0;
        ASSERT_EQ(f->C_GenerateKey(s, &gen, nullptr, 0, &key), CKR_OK) << c.name;
        EXPECT_EQ(Attr(s, key, CKA_VALUE).size(), c.len) << c.name;
        Bytes data(32, 9), enc(32), dec(32);
        CK_ULONG len = 32;
        ASSERT_EQ(f->C_EncryptInit(s, &use, key), CKR_OK);
        ASSERT_EQ(f->C_Encrypt(s, data.data(), 32, enc.data(), &len), CKR_OK);
        EXPECT_NE(enc, data);
        ASSERT_EQ(f->C_DecryptInit(s, &use, key), CKR_OK);
        ASSERT_EQ(f->C_Decrypt(s, enc.data(), 32, dec.data(), &len), CKR_OK);
        EXPECT_EQ(dec, data) << c.name;
    }
    CK_MECHANISM bad = {CKM_RC4_KEY_GEN, nullptr, 0};
    CK_OBJECT_HANDLE key = 0;
    EXPECT_EQ(f->C_GenerateKey(s, &bad, nullptr, 0, &key), CKR_MECHANISM_INVALID);
    Bytes rnd(64);
    EXPECT_EQ(f->C_GenerateRandom(s, rnd.data(), rnd.size()), CKR_OK);
    EXPECT_NE(rnd, Bytes(64, 0));
    EXPECT_EQ(f->C_GenerateRandom(s, nullptr, 4), CKR_ARGUMENTS_BAD);
}

}  // namespace
}  // namespace kstest
