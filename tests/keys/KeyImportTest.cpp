// RSA key import: the objects ImportPubKey, ImportPriKey and ImportRSAKey
// create, the keys they refuse, and keys beyond the old working buffers.
#include <openssl/core_names.h>

#include <cstring>

#include "KeyTestBase.h"
#include "keys/RsaKeyCodec.h"

namespace keytest {
namespace {

class KeyImportTest : public KeyTest {
protected:
    int ImportPublic(const char *container, int keySpec, const Bytes &der) {
        return ImportPubKey(m_card, container, static_cast<int>(std::strlen(container)), keySpec,
                            der.data(), static_cast<int>(der.size()));
    }
    int ImportPrivate(const char *container, int keySpec, const Bytes &der) {
        return ImportPriKey(m_card, container, static_cast<int>(std::strlen(container)), keySpec,
                            der.data(), static_cast<int>(der.size()));
    }
    CK_OBJECT_HANDLE Only(CK_OBJECT_CLASS cls, const char *container) {
        std::vector<CK_OBJECT_HANDLE> objects = Objects(cls, container);
        EXPECT_EQ(objects.size(), 1u);
        return objects.empty() ? CK_INVALID_HANDLE : objects[0];
    }
};

TEST_F(KeyImportTest, PublicKeyIsStoredWithMinimalModulusAndTheFixedExponent) {
    // Exponent 3 and a 2048-bit modulus: its DER INTEGER has 257 content
    // bytes, the stored modulus 256.
    common::PkeyPtr key = MakeRsaPublicKey(2048, 3);
    ASSERT_EQ(ImportPublic("P", 1, PublicKeyDer(key.get())), KEY_OK);
    CK_OBJECT_HANDLE h = Only(CKO_PUBLIC_KEY, "P");
    Bytes modulus = Attribute(h, CKA_MODULUS);
    EXPECT_EQ(modulus.size(), 256u);
    EXPECT_EQ(modulus, Modulus(key.get()));
    EXPECT_EQ(Attribute(h, CKA_PUBLIC_EXPONENT), (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(Attribute(h, CKA_ID), Terminated("P1"));
    EXPECT_FALSE(BoolAttribute(h, CKA_PRIVATE));
    EXPECT_TRUE(BoolAttribute(h, CKA_TOKEN));
}

// Key spec 1 makes keys that decrypt and encrypt, key spec 2 keys that do
// not; both sign and verify.
TEST_F(KeyImportTest, KeyObjectsCarryTheFlagsOfTheirKeySpec) {
    struct Case {
        const char *container;
        int keySpec;
        bool decryptAndEncrypt;
    } const cases[] = {{"Exchange", 1, true}, {"Signature", 2, false}};
    common::PkeyPtr key = GenerateRsa(1024);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.container);
        ASSERT_EQ(ImportPrivate(c.container, c.keySpec, PrivateKeyDer(key.get())), KEY_OK);
        ASSERT_EQ(ImportPublic(c.container, c.keySpec, PublicKeyDer(key.get())), KEY_OK);
        CK_OBJECT_HANDLE pri = Only(CKO_PRIVATE_KEY, c.container);
        CK_OBJECT_HANDLE pub = Only(CKO_PUBLIC_KEY, c.container);
        EXPECT_EQ(BoolAttribute(pri, CKA_DECRYPT), c.decryptAndEncrypt);
        EXPECT_TRUE(BoolAttribute(pri, CKA_SIGN));
        EXPECT_EQ(BoolAttribute(pub, CKA_ENCRYPT), c.decryptAndEncrypt);
        EXPECT_TRUE(BoolAttribute(pub, CKA_VERIFY));
        EXPECT_TRUE(BoolAttribute(pri, CKA_PRIVATE));
        EXPECT_FALSE(BoolAttribute(pri, CKA_EXTRACTABLE));
    }
}

TEST_F(KeyImportTest, PrivateKeyObjectHoldsEveryComponent) {
    common::PkeyPtr key = GenerateRsa(1024);
    ASSERT_EQ(ImportPrivate("C", 1, PrivateKeyDer(key.get())), KEY_OK);
    CK_OBJECT_HANDLE h = Only(CKO_PRIVATE_KEY, "C");
    // Sensitive values are not readable; compare what the token lets out
    // and check the key works through the token instead.
    EXPECT_EQ(Attribute(h, CKA_MODULUS), Modulus(key.get()));
    EXPECT_EQ(Attribute(h, CKA_PUBLIC_EXPONENT), (Bytes{0x01, 0x00, 0x01}));
    CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
    unsigned char data[] = "to be signed";
    unsigned char sig[128];
    CK_ULONG sigLen = sizeof(sig);
    ASSERT_EQ(Functions()->C_SignInit(m_hSession, &mech, h), CKR_OK);
    ASSERT_EQ(Functions()->C_Sign(m_hSession, data, sizeof(data), sig, &sigLen), CKR_OK);
    common::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_verify(ctx.get(), sig, sigLen, data, sizeof(data)), 1);
}

TEST_F(KeyImportTest, ImportingTheSameKeyTwiceLeavesOneObject) {
    common::PkeyPtr key = GenerateRsa(1024);
    Bytes der = PrivateKeyDer(key.get());
    ASSERT_EQ(ImportPrivate("T", 1, der), KEY_OK);
    ASSERT_EQ(ImportPrivate("T", 1, der), KEY_OK);
    EXPECT_EQ(Objects(CKO_PRIVATE_KEY, "T").size(), 1u);
}

// Both halves are checked before the token changes: a bad private half
// leaves the container's old pair as it was.
TEST_F(KeyImportTest, RsaKeyWithBadPrivateHalfChangesNothing) {
    common::PkeyPtr oldKey = GenerateRsa(1024);
    common::PkeyPtr newKey = GenerateRsa(1024);
    Bytes oldPub = PublicKeyDer(oldKey.get()), oldPri = PrivateKeyDer(oldKey.get());
    ASSERT_EQ(ImportRSAKey(m_card, "R", 1, 1, oldPub.data(), static_cast<int>(oldPub.size()),
                           oldPri.data(), static_cast<int>(oldPri.size())),
              KEY_OK);
    Bytes pub = PublicKeyDer(newKey.get());
    Bytes bad = {0x30, 0x03, 0x02, 0x01, 0x00};
    EXPECT_EQ(ImportRSAKey(m_card, "R", 1, 1, pub.data(), static_cast<int>(pub.size()), bad.data(),
                           static_cast<int>(bad.size())),
              KEY_ERR_PARAM);
    EXPECT_EQ(Attribute(Only(CKO_PUBLIC_KEY, "R"), CKA_MODULUS), Modulus(oldKey.get()));
    EXPECT_EQ(Attribute(Only(CKO_PRIVATE_KEY, "R"), CKA_MODULUS), Modulus(oldKey.get()));
}

// A private half the module refuses (as tokens that take no private key
// objects do) takes the new public key with it: no key pair's room is lost.
TEST_F(KeyImportTest, RsaKeyWithRefusedPrivateHalfLeavesNoPublicKey) {
    common::PkeyPtr key = GenerateRsa(1024);
    Bytes pub = PublicKeyDer(key.get()), pri = PrivateKeyDer(key.get());
    kavotest::SoftTokenControl control;
    control.SetFaultAt("C_CreateObject", CKR_ATTRIBUTE_VALUE_INVALID, 2);
    EXPECT_EQ(ImportRSAKey(m_card, "P", 1, 1, pub.data(), static_cast<int>(pub.size()), pri.data(),
                           static_cast<int>(pri.size())),
              static_cast<int>(CKR_ATTRIBUTE_VALUE_INVALID));
    control.ClearFaults();
    EXPECT_EQ(ObjectCount(), 0u);
    EXPECT_EQ(GetDeviceList()->GetLayerError(), static_cast<int>(CKR_ATTRIBUTE_VALUE_INVALID));
}

TEST_F(KeyImportTest, RsaKeyImportsBothHalves) {
    common::PkeyPtr key = GenerateRsa(1024);
    Bytes pub = PublicKeyDer(key.get()), pri = PrivateKeyDer(key.get());
    ASSERT_EQ(ImportRSAKey(m_card, "B", 1, 2, pub.data(), static_cast<int>(pub.size()), pri.data(),
                           static_cast<int>(pri.size())),
              KEY_OK);
    EXPECT_EQ(Attribute(Only(CKO_PUBLIC_KEY, "B"), CKA_ID), Terminated("B2"));
    EXPECT_EQ(Attribute(Only(CKO_PRIVATE_KEY, "B"), CKA_ID), Terminated("B2"));
}

TEST_F(KeyImportTest, KeysBeyondTheOldBuffersImport) {
    // A 4096-bit private key is about 2350 bytes of DER, its components 512
    // bytes each.
    common::PkeyPtr key = GenerateRsa(4096);
    Bytes pri = PrivateKeyDer(key.get());
    ASSERT_GT(pri.size(), 2048u);
    ASSERT_EQ(ImportPrivate("Big", 1, pri), KEY_OK);
    ASSERT_EQ(ImportPublic("Big", 1, PublicKeyDer(key.get())), KEY_OK);
    EXPECT_EQ(Attribute(Only(CKO_PRIVATE_KEY, "Big"), CKA_MODULUS).size(), 512u);
    EXPECT_EQ(Attribute(Only(CKO_PUBLIC_KEY, "Big"), CKA_MODULUS), Modulus(key.get()));
}

// Inputs that are no key of the expected structure: each is refused with
// KEY_ERR_PARAM before anything reaches the token.
struct BadKeyCase {
    const char *name;
    bool privateKey;
    Bytes (*make)(const EVP_PKEY *key);
    int length;  // -1: the data's own length
};

Bytes Truncated(const EVP_PKEY *key) {
    Bytes der = PrivateKeyDer(key);
    der.resize(der.size() / 2);
    return der;
}
Bytes TruncatedPublic(const EVP_PKEY *key) {
    Bytes der = PublicKeyDer(key);
    der.resize(der.size() - 1);
    return der;
}
Bytes Garbage(const EVP_PKEY *) { return Bytes(300, 0xA5); }
Bytes PublicGivenAsPrivate(const EVP_PKEY *key) { return PublicKeyDer(key); }
Bytes PrivateGivenAsPublic(const EVP_PKEY *key) { return PrivateKeyDer(key); }
Bytes Pkcs8(const EVP_PKEY *key) {
    common::OsslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(EVP_PKEY2PKCS8(key));
    unsigned char *out = nullptr;
    int n = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out);
    Bytes der(out, out + n);
    OPENSSL_free(out);
    return der;
}
Bytes SubjectPublicKeyInfo(const EVP_PKEY *key) {
    unsigned char *out = nullptr;
    int n = i2d_PUBKEY(key, &out);
    Bytes der(out, out + n);
    OPENSSL_free(out);
    return der;
}
// A well-formed RSAPrivateKey whose private exponent does not fit its
// primes: the key check refuses it.
Bytes Inconsistent(const EVP_PKEY *key) {
    Bytes der = PrivateKeyDer(key);
    der[der.size() / 3] ^= 0x01;  // inside the private exponent
    return der;
}
Bytes Valid(const EVP_PKEY *key) { return PrivateKeyDer(key); }
Bytes ThreePrimes(const EVP_PKEY *) { return PrivateKeyDer(GenerateRsa(1536, 65537, 3).get()); }
Bytes ValidPublic(const EVP_PKEY *key) { return PublicKeyDer(key); }

TEST_F(KeyImportTest, InputsThatAreNoKeyAreRefusedAsInvalidArguments) {
    const BadKeyCase cases[] = {
        {"TruncatedPrivate", true, Truncated, -1},
        {"TruncatedPublic", false, TruncatedPublic, -1},
        {"GarbagePrivate", true, Garbage, -1},
        {"GarbagePublic", false, Garbage, -1},
        {"PublicAsPrivate", true, PublicGivenAsPrivate, -1},
        {"PrivateAsPublic", false, PrivateGivenAsPublic, -1},
        {"Pkcs8", true, Pkcs8, -1},
        {"SubjectPublicKeyInfo", false, SubjectPublicKeyInfo, -1},
        {"InconsistentPrivate", true, Inconsistent, -1},
        {"NegativeLengthPrivate", true, Valid, -1000},
        {"ZeroLengthPublic", false, ValidPublic, 0},
        {"ShortLengthPrivate", true, Valid, 100},
        {"ThreePrimes", true, ThreePrimes, -1},
    };
    common::PkeyPtr key = GenerateRsa(1024);
    kavotest::SoftTokenControl control;
    for (const BadKeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes der = c.make(key.get());
        int len = c.length != -1 ? c.length : static_cast<int>(der.size());
        control.ResetRecord();
        int rv = c.privateKey ? ImportPriKey(m_card, "X", 1, 1, der.data(), len)
                              : ImportPubKey(m_card, "X", 1, 1, der.data(), len);
        EXPECT_EQ(rv, KEY_ERR_PARAM);
        EXPECT_STREQ(GetLastErrorMsg(), "Invalid Input Parameter!");
        EXPECT_EQ(control.CallCount("C_CreateObject"), 0u);
        EXPECT_EQ(control.CallCount("C_DestroyObject"), 0u);
    }
}

TEST_F(KeyImportTest, NullKeyDataAndUnknownKeySpecAreRefusedBeforeTheLogin) {
    ASSERT_EQ(ResetPIN(m_card), KEY_OK);
    common::PkeyPtr key = MakeRsaPublicKey(1024);
    Bytes der = PublicKeyDer(key.get());
    EXPECT_EQ(ImportPubKey(m_card, "X", 1, 1, nullptr, 100), KEY_ERR_PARAM);
    EXPECT_EQ(ImportPriKey(m_card, "X", 1, 3, der.data(), static_cast<int>(der.size())),
              KEY_ERR_PARAM);
    EXPECT_EQ(ImportPubKey(m_card, nullptr, 1, 1, der.data(), static_cast<int>(der.size())),
              KEY_ERR_PARAM);
    EXPECT_EQ(m_prompt.PinDialogsShown(), 0);
}

TEST_F(KeyImportTest, CancelledLoginImportsNothing) {
    ASSERT_EQ(ResetPIN(m_card), KEY_OK);
    m_prompt.CancelPin();
    common::PkeyPtr key = MakeRsaPublicKey(1024);
    Bytes der = PublicKeyDer(key.get());
    kavotest::SoftTokenControl control;
    control.ResetRecord();
    EXPECT_EQ(ImportPubKey(m_card, "X", 1, 1, der.data(), static_cast<int>(der.size())),
              LAYER_ERR_CANCELLED);
    EXPECT_EQ(m_prompt.PinDialogsShown(), 1);
    EXPECT_EQ(control.CallCount("C_Login"), 0u);
    EXPECT_EQ(control.CallCount("C_CreateObject"), 0u);
}

TEST_F(KeyImportTest, LoginPromptedWhenNobodyIsLoggedIn) {
    ASSERT_EQ(ResetPIN(m_card), KEY_OK);
    m_prompt.EnterPin(kavotest::kUserPin);
    common::PkeyPtr key = GenerateRsa(1024);
    ASSERT_EQ(ImportPrivate("L", 1, PrivateKeyDer(key.get())), KEY_OK);
    EXPECT_EQ(m_prompt.PinDialogsShown(), 1);
    EXPECT_EQ(Objects(CKO_PRIVATE_KEY, "L").size(), 1u);
}

TEST_F(KeyImportTest, FailingCreateIsPassedUpAfterTheOldKeyIsGone) {
    common::PkeyPtr key = MakeRsaPublicKey(1024);
    Bytes der = PublicKeyDer(key.get());
    ASSERT_EQ(ImportPublic("D", 1, der), KEY_OK);
    kavotest::SoftTokenControl control;
    control.SetFault("C_CreateObject", CKR_DEVICE_MEMORY, true);
    EXPECT_EQ(ImportPublic("D", 1, der), static_cast<int>(CKR_DEVICE_MEMORY));
    EXPECT_EQ(GetDeviceList()->GetLayerError(), static_cast<int>(CKR_DEVICE_MEMORY));
    EXPECT_TRUE(Objects(CKO_PUBLIC_KEY, "D").empty());
}

}  // namespace
}  // namespace keytest
