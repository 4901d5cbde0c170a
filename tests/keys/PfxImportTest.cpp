// PKCS#12 import: key pair and certificate of a PFX in one container, the
// replace policy, and files the import refuses.
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>

#include "KeyTestBase.h"

namespace keytest {
namespace {

class PfxImportTest : public KeyTest {
protected:
    int Import(const Bytes &pfx, const char *password, const char *container, int keySpec) {
        return ImportCertFromFile(m_card, pfx.data(), static_cast<int>(pfx.size()), password,
                                  container, static_cast<int>(std::strlen(container)), keySpec);
    }
    // A PFX of a fresh key and a certificate for it.
    Bytes MakeFile(int bits, const std::string &password, const std::vector<Bytes> &cas = {}) {
        m_key = GenerateRsa(bits);
        m_cert = MakeCertificate(m_key.get());
        return MakePfx(m_key.get(), m_cert, password, m_tempDir, cas);
    }
    void ExpectContainer(const char *container, const std::string &id) {
        for (CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_CERTIFICATE}) {
            std::vector<CK_OBJECT_HANDLE> objects = Objects(cls, container);
            ASSERT_EQ(objects.size(), 1u) << "class " << cls;
            EXPECT_EQ(Attribute(objects[0], CKA_ID), Terminated(id)) << "class " << cls;
        }
        CK_OBJECT_HANDLE pub = Objects(CKO_PUBLIC_KEY, container)[0];
        CK_OBJECT_HANDLE pri = Objects(CKO_PRIVATE_KEY, container)[0];
        EXPECT_EQ(Attribute(pub, CKA_MODULUS), Modulus(m_key.get()));
        EXPECT_EQ(Attribute(pri, CKA_MODULUS), Modulus(m_key.get()));
        EXPECT_EQ(Attribute(Objects(CKO_CERTIFICATE, container)[0], CKA_VALUE), m_cert);
    }

    common::PkeyPtr m_key;
    Bytes m_cert;
};

TEST_F(PfxImportTest, FileImportsItsThreeObjects) {
    Bytes pfx = MakeFile(1024, "pfx secret");
    ASSERT_EQ(Import(pfx, "pfx secret", "PFX", 1), KEY_OK);
    ExpectContainer("PFX", "PFX1");
    EXPECT_EQ(ObjectCount(), 3u);
}

TEST_F(PfxImportTest, ImportingTwiceLeavesOneObjectOfEachClass) {
    Bytes pfx = MakeFile(1024, "pw");
    ASSERT_EQ(Import(pfx, "pw", "Twice", 2), KEY_OK);
    ASSERT_EQ(Import(pfx, "pw", "Twice", 2), KEY_OK);
    ExpectContainer("Twice", "Twice2");
    EXPECT_EQ(ObjectCount(), 3u);
}

TEST_F(PfxImportTest, WrongPasswordLeavesTheTokenUnchanged) {
    Bytes first = MakeFile(1024, "right");
    ASSERT_EQ(Import(first, "right", "W", 1), KEY_OK);
    Bytes second = MakeFile(1024, "other");
    kavotest::SoftTokenControl control;
    control.ResetRecord();
    EXPECT_EQ(Import(second, "wrong", "W", 1), KEY_ERR_PFX);
    EXPECT_STREQ(GetLastErrorMsg(), "Pfx Invalid!");
    EXPECT_EQ(control.CallCount("C_CreateObject"), 0u);
    EXPECT_EQ(control.CallCount("C_DestroyObject"), 0u);
    EXPECT_EQ(ObjectCount(), 3u);
}

TEST_F(PfxImportTest, FileBeyondTheOldBufferWithChainImports) {
    // A chain of CA certificates makes the file larger than 6144 bytes.
    common::PkeyPtr caKey = GenerateRsa(1024);
    CertSpec caSpec;
    caSpec.subjectCommonNames = {"Test CA"};
    std::vector<Bytes> chain;
    for (unsigned char i = 1; i <= 16; ++i) {
        caSpec.serial = {i};
        chain.push_back(MakeCertificate(caKey.get(), caSpec));
    }
    Bytes pfx = MakeFile(1024, "long chain", chain);
    ASSERT_GT(pfx.size(), 6144u);
    ASSERT_EQ(Import(pfx, "long chain", "Chain", 1), KEY_OK);
    ExpectContainer("Chain", "Chain1");
    // The chain's certificates are not imported.
    EXPECT_EQ(Objects(CKO_CERTIFICATE).size(), 1u);
}

TEST_F(PfxImportTest, FileOfOlderToolsWithLegacyCiphersImports) {
    m_key = GenerateRsa(1024);
    m_cert = MakeCertificate(m_key.get());
    Bytes pfx = MakePfx(m_key.get(), m_cert, "old tool", m_tempDir, {}, true);
    ASSERT_EQ(Import(pfx, "old tool", "Old", 1), KEY_OK);
    ExpectContainer("Old", "Old1");
    if (HaveOpensslCommand()) {
        // The legacy ciphers were the library's own: the process's default
        // context still has none of them.
        EVP_CIPHER *rc2 = EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr);
        EXPECT_EQ(rc2, nullptr);
        EVP_CIPHER_free(rc2);
        ERR_clear_error();
    }
}

TEST_F(PfxImportTest, KeyOfThreePrimesIsRefusedBeforeTheToken) {
    // A key object holds two primes; such a key would be stored broken.
    m_key = GenerateRsa(1536, 65537, 3);
    m_cert = MakeCertificate(m_key.get());
    Bytes pfx = MakePfx(m_key.get(), m_cert, "three", m_tempDir);
    kavotest::SoftTokenControl control;
    control.ResetRecord();
    EXPECT_EQ(Import(pfx, "three", "Three", 1), KEY_ERR_PARAM);
    EXPECT_EQ(control.CallCount("C_CreateObject"), 0u);
    EXPECT_EQ(control.CallCount("C_DestroyObject"), 0u);
}

TEST_F(PfxImportTest, LongPasswordWorks) {
    std::string password(300, 'p');
    Bytes pfx = MakeFile(1024, password);
    ASSERT_EQ(Import(pfx, password.c_str(), "LP", 1), KEY_OK);
    ExpectContainer("LP", "LP1");
}

// Files the import refuses with the PFX error; nothing reaches the token.
TEST_F(PfxImportTest, DamagedFilesAreRefused) {
    struct Case {
        const char *name;
        size_t keep;  // bytes of a good file kept (0: all)
        int length;   // -2: the data's length
    } const cases[] = {{"Truncated", 500, -2},
                       {"ShortLength", 0, 64},
                       {"NegativeLength", 0, -1},
                       {"ZeroLength", 0, 0}};
    Bytes good = MakeFile(1024, "pw");
    kavotest::SoftTokenControl control;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes pfx = good;
        if (c.keep > 0) pfx.resize(c.keep);
        int len = c.length != -2 ? c.length : static_cast<int>(pfx.size());
        control.ResetRecord();
        EXPECT_EQ(ImportCertFromFile(m_card, pfx.data(), len, "pw", "Bad", 3, 1), KEY_ERR_PFX);
        EXPECT_EQ(control.CallCount("C_CreateObject"), 0u);
    }
}

TEST_F(PfxImportTest, NullPointersAndUnknownKeySpecAreInvalidArguments) {
    Bytes pfx = MakeFile(1024, "pw");
    EXPECT_EQ(Import(pfx, "pw", "K", 0), KEY_ERR_PARAM);
    EXPECT_EQ(ImportCertFromFile(m_card, nullptr, 10, "pw", "K", 1, 1), KEY_ERR_PARAM);
    EXPECT_EQ(
        ImportCertFromFile(m_card, pfx.data(), static_cast<int>(pfx.size()), nullptr, "K", 1, 1),
        KEY_ERR_PARAM);
    EXPECT_EQ(
        ImportCertFromFile(nullptr, pfx.data(), static_cast<int>(pfx.size()), "pw", "K", 1, 1),
        KEY_ERR_PARAM);
    EXPECT_EQ(ObjectCount(), 0u);
}

// The module refusing each object in turn: the failure is passed up and the
// objects made before it are removed again, so a token that held nothing
// holds nothing after it.
TEST_F(PfxImportTest, RefusedObjectLeavesNoHalfMadeContainer) {
    Bytes pfx = MakeFile(1024, "pw");
    struct Case {
        const char *refused;
        int nth;  // which C_CreateObject of the import the module refuses
    } cases[] = {{"private key", 1}, {"public key", 2}, {"certificate", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refused);
        kavotest::SoftTokenControl control;
        control.SetFaultAt("C_CreateObject", CKR_ATTRIBUTE_VALUE_INVALID, c.nth);
        EXPECT_EQ(Import(pfx, "pw", "Half", 1), static_cast<int>(CKR_ATTRIBUTE_VALUE_INVALID));
        control.ClearFaults();
        EXPECT_EQ(ObjectCount(), 0u);
    }
    ASSERT_EQ(Import(pfx, "pw", "Half", 1), KEY_OK);
    ExpectContainer("Half", "Half1");
}

// A certificate the container cannot take is found before the keys are
// stored, not after.
TEST_F(PfxImportTest, CertificateWithoutCommonNameChangesNothing) {
    m_key = GenerateRsa(1024);
    CertSpec spec;
    spec.subjectCommonNames.clear();
    m_cert = MakeCertificate(m_key.get(), spec);
    Bytes pfx = MakePfx(m_key.get(), m_cert, "pw", m_tempDir);
    EXPECT_EQ(Import(pfx, "pw", "NoCN", 1), LAYER_ERR_BAD_CERT);
    EXPECT_EQ(ObjectCount(), 0u);
}

}  // namespace
}  // namespace keytest
