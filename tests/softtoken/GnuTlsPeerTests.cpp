// GnuTLS as a peer: p11tool's signing self test, and a TLS 1.3 handshake
// with OpenSSL's server in which the client key never leaves the token.
// The keys are made on the token, sensitive and not extractable.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "tests/softtoken/ModuleFixture.h"
#include "tests/support/Os.h"

namespace kstest {
namespace {

const Bytes kP256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

bool Installed(const char *path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

class GnuTlsPeerTest : public ModuleTest {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "the host's GnuTLS tools cannot load the Windows module";
#endif
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the GnuTLS tools cannot load a sanitizer build of the module";
#endif
        if (!Installed("/usr/bin/p11tool") || !Installed("/usr/bin/gnutls-cli") ||
            !Installed("/usr/bin/certtool"))
            GTEST_SKIP() << "gnutls-bin is not installed";
        ModuleTest::SetUp();
        CK_SESSION_HANDLE s = Open();
        ASSERT_EQ(Login(s), CKR_OK);
        MakeRsa(s);
        MakeEc(s);
        ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
        f = nullptr;  // the tools are the module's users from here on
    }
    // The GnuTLS tools read the user PIN from GNUTLS_PIN.
    static std::string WithPin(const std::string &command) {
        return std::string("GNUTLS_PIN=") + kavotest::kUserPin + " " + command + " 2>&1";
    }

    // The private key's template: on the token, sensitive, never extractable.
    void Generate(CK_SESSION_HANDLE s, CK_MECHANISM_TYPE mech, CK_ATTRIBUTE *pub, CK_ULONG pubN,
                  const char *label) {
        CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
        CK_ATTRIBUTE priv[] = {
            {CKA_TOKEN, &yes, 1},
            {CKA_PRIVATE, &yes, 1},
            {CKA_SENSITIVE, &yes, 1},
            {CKA_EXTRACTABLE, &no, 1},
            {CKA_SIGN, &yes, 1},
            {CKA_LABEL, const_cast<char *>(label), static_cast<CK_ULONG>(std::strlen(label))},
            {CKA_ID, const_cast<char *>(label), static_cast<CK_ULONG>(std::strlen(label))}};
        CK_MECHANISM m = {mech, nullptr, 0};
        CK_OBJECT_HANDLE hp = 0, hs = 0;
        ASSERT_EQ(f->C_GenerateKeyPair(s, &m, pub, pubN, priv, std::size(priv), &hp, &hs), CKR_OK);
    }
    void MakeRsa(CK_SESSION_HANDLE s) {
        CK_ULONG bits = 2048;
        CK_BBOOL yes = CK_TRUE;
        const char label[] = "tls-rsa";
        CK_ATTRIBUTE pub[] = {{CKA_MODULUS_BITS, &bits, sizeof bits},
                              {CKA_TOKEN, &yes, 1},
                              {CKA_VERIFY, &yes, 1},
                              {CKA_LABEL, const_cast<char *>(label), sizeof label - 1},
                              {CKA_ID, const_cast<char *>(label), sizeof label - 1}};
        Generate(s, CKM_RSA_PKCS_KEY_PAIR_GEN, pub, std::size(pub), label);
    }
    void MakeEc(CK_SESSION_HANDLE s) {
        CK_BBOOL yes = CK_TRUE;
        const char label[] = "tls-ec";
        CK_ATTRIBUTE pub[] = {{CKA_EC_PARAMS, const_cast<unsigned char *>(kP256.data()),
                               static_cast<CK_ULONG>(kP256.size())},
                              {CKA_TOKEN, &yes, 1},
                              {CKA_VERIFY, &yes, 1},
                              {CKA_LABEL, const_cast<char *>(label), sizeof label - 1},
                              {CKA_ID, const_cast<char *>(label), sizeof label - 1}};
        Generate(s, CKM_EC_KEY_PAIR_GEN, pub, std::size(pub), label);
    }
    static std::string Url(const char *label) {
        return std::string("pkcs11:object=") + label + ";type=private";
    }
};

struct SignCase {
    const char *name;
    const char *label;
    const char *params;  // p11tool's signature options
    const char *algorithm;
};

class P11toolSignTest : public GnuTlsPeerTest, public ::testing::WithParamInterface<SignCase> {};

// p11tool signs with the token key and verifies with both the key's own
// parameters and the public key object on the token.
TEST_P(P11toolSignTest, SelfTestPasses) {
    const SignCase &c = GetParam();
    std::string out;
    int rc = kavotest::RunCommand(
        WithPin(std::string("p11tool --provider '") + KST_MODULE_PATH + "' --login --test-sign " +
                c.params + " '" + Url(c.label) + "'"),
        &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find(std::string("Signing using ") + c.algorithm + "... ok"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Verifying against public key in the token... ok"), std::string::npos)
        << out;
}

INSTANTIATE_TEST_SUITE_P(Keys, P11toolSignTest,
                         ::testing::Values(SignCase{"Rsa", "tls-rsa", "", "RSA-SHA256"},
                                           SignCase{"RsaPss", "tls-rsa", "--sign-params rsa-pss",
                                                    "RSA-PSS-SHA256"},
                                           SignCase{"EcP256", "tls-ec", "", "ECDSA-SHA256"}),
                         [](const ::testing::TestParamInfo<SignCase> &i) { return i.param.name; });

struct HandshakeCase {
    const char *name;
    const char *label;
    const char *signature;  // as the server reports the client's signature
};

class Tls13Test : public GnuTlsPeerTest, public ::testing::WithParamInterface<HandshakeCase> {};

// gnutls-cli signs the handshake with the token key; openssl s_server
// checks the signature against the certificate certtool made with the same
// key. An RSA key signs with PSS, as TLS 1.3 requires.
TEST_P(Tls13Test, ClientAuthenticatesWithTheTokenKey) {
    const HandshakeCase &c = GetParam();
    std::string out;
    int rc = kavotest::RunCommand(
        WithPin(std::string("sh '") + KST_SOURCE_DIR + "/tls13-handshake.sh' '" + Store().Dir() +
                "' '" + KST_MODULE_PATH + "' '" + Url(c.label) + "'"),
        &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Protocol version: TLSv1.3"), std::string::npos) << out;
    EXPECT_NE(out.find("Peer certificate: CN = token client"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("Signature type: ") + c.signature), std::string::npos) << out;
    EXPECT_NE(out.find("Verification: OK"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Keys, Tls13Test,
                         ::testing::Values(HandshakeCase{"Rsa", "tls-rsa", "RSA-PSS"},
                                           HandshakeCase{"EcP256", "tls-ec", "ECDSA"}),
                         [](const ::testing::TestParamInfo<HandshakeCase> &i) {
                             return i.param.name;
                         });

}  // namespace
}  // namespace kstest
