// OpenSC's pkcs11-tool as a peer: it lists, signs and decrypts through the
// module with a key this suite stored, and OpenSSL checks the results.
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "tests/softtoken/ModuleFixture.h"
#include "tests/support/Os.h"

namespace kstest {
namespace {

const char kTool[] = "/usr/bin/pkcs11-tool";

class PeerTest : public ModuleTest {
protected:
    void SetUp() override {
#ifdef _WIN32
        // The host's pkcs11-tool cannot load the Windows module.
        GTEST_SKIP() << "pkcs11-tool runs on the native build";
#endif
        struct stat st {};
        if (stat(kTool, &st) != 0) GTEST_SKIP() << "pkcs11-tool is not installed";
#if defined(__SANITIZE_ADDRESS__)
        // The tool is not built with the sanitizer runtime the module needs.
        GTEST_SKIP() << "pkcs11-tool cannot load a sanitizer build of the module";
#endif
        ModuleTest::SetUp();
        key = MakeRsa(2048);
        CK_SESSION_HANDLE s = Open();
        ASSERT_EQ(Login(s), CKR_OK);
        ImportRsaPrivate(f, s, key, "peer-key");
        ImportRsaPublic(f, s, key, "peer-key");
        ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
        f = nullptr;  // the tool is the module's user from here on
    }
    // Runs pkcs11-tool on the module; its exit code, output in out.
    int Tool(const std::string &args, std::string &out) {
        std::string cmd =
            std::string(kTool) + " --module '" + KST_MODULE_PATH + "' " + args + " 2>&1";
        return kavotest::RunCommand(cmd, &out);
    }
    std::string File(const char *name) { return Store().Dir() + "/" + name; }
    void Write(const std::string &path, const Bytes &b) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(b.data()),
                   static_cast<std::streamsize>(b.size()));
    }
    Bytes Read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string LoginArgs() { return std::string("--login --pin ") + kavotest::kUserPin; }
    // "peer-key" in hex, as pkcs11-tool takes an ID.
    const char *Id() { return "--id 706565722d6b6579"; }
    RsaParts key;
};

TEST_F(PeerTest, ListsSlotsMechanismsAndObjects) {
    std::string out;
    ASSERT_EQ(Tool("--list-slots", out), 0) << out;
    EXPECT_NE(out.find("KAVO TEST"), std::string::npos) << out;
    ASSERT_EQ(Tool("--list-mechanisms", out), 0) << out;
    EXPECT_NE(out.find("RSA-PKCS,"), std::string::npos) << out;
    EXPECT_NE(out.find("DES3-ECB"), std::string::npos) << out;
    ASSERT_EQ(Tool(LoginArgs() + " --list-objects", out), 0) << out;
    EXPECT_NE(out.find("Private Key Object; RSA"), std::string::npos) << out;
    EXPECT_NE(out.find("Public Key Object; RSA 2048 bits"), std::string::npos) << out;
    // Without a login the private key stays hidden.
    ASSERT_EQ(Tool("--list-objects", out), 0) << out;
    EXPECT_EQ(out.find("Private Key Object"), std::string::npos) << out;
}

TEST_F(PeerTest, SignatureVerifiesWithOpenSsl) {
    Bytes data = {'p', 'e', 'e', 'r', ' ', 'd', 'a', 't', 'a'};
    Write(File("in"), data);
    std::string out;
    ASSERT_EQ(Tool(LoginArgs() + " --sign -m RSA-PKCS " + Id() + " -i '" + File("in") + "' -o '" +
                       File("sig") + "'",
                   out),
              0)
        << out;
    Bytes sig = Read(File("sig"));
    EXPECT_EQ(sig.size(), 256u);
    EXPECT_TRUE(OsslVerify(key, data, sig));
}

TEST_F(PeerTest, DecryptsWhatOpenSslEncrypted) {
    Bytes secret = {'t', 'o', 'p', ' ', 's', 'e', 'c', 'r', 'e', 't'};
    Write(File("enc"), OsslEncrypt(key, secret));
    std::string out;
    ASSERT_EQ(Tool(LoginArgs() + " --decrypt -m RSA-PKCS " + Id() + " -i '" + File("enc") +
                       "' -o '" + File("dec") + "'",
                   out),
              0)
        << out;
    EXPECT_EQ(Read(File("dec")), secret);
}

// The signatures a TLS client or a code signer asks for, each checked by
// OpenSSL with the same padding and hashes.
struct PeerSignCase {
    const char *name;
    const char *args;  // pkcs11-tool's mechanism options
    bool pss;
    bool preHashed;  // the tool passes the input as the hash
};

class PeerSignTest : public PeerTest, public ::testing::WithParamInterface<PeerSignCase> {};

TEST_P(PeerSignTest, SignatureVerifiesWithOpenSsl) {
    const PeerSignCase &c = GetParam();
    Bytes data(100, 'd');
    Bytes in = data;
    if (c.preHashed) {
        in.resize(32);
        unsigned n = 0;
        EVP_Digest(data.data(), data.size(), in.data(), &n, EVP_sha256(), nullptr);
    }
    Write(File("in"), in);
    std::string out;
    ASSERT_EQ(Tool(LoginArgs() + " --sign " + c.args + " " + Id() + " -i '" + File("in") +
                       "' -o '" + File("sig") + "'",
                   out),
              0)
        << out;
    Bytes sig = Read(File("sig"));
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    bool ok = EVP_DigestVerifyInit_ex(ctx, &pctx, "SHA256", nullptr, nullptr, key.pkey.get(),
                                      nullptr) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(
                  pctx, c.pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING) == 1 &&
              (!c.pss || EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_AUTO) == 1) &&
              EVP_DigestVerify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EXPECT_TRUE(ok) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Mechanisms, PeerSignTest,
    ::testing::Values(
        PeerSignCase{"Sha256RsaPkcs", "-m SHA256-RSA-PKCS", false, false},
        PeerSignCase{"RsaPkcsPss", "-m RSA-PKCS-PSS --hash-algorithm SHA256 --mgf MGF1-SHA256",
                     true, true},
        PeerSignCase{"Sha256RsaPkcsPss", "-m SHA256-RSA-PKCS-PSS --mgf MGF1-SHA256", true, false}),
    [](const ::testing::TestParamInfo<PeerSignCase> &i) { return i.param.name; });

TEST_F(PeerTest, DecryptsWhatOpenSslEncryptedWithOaep) {
    Bytes secret = {'o', 'a', 'e', 'p', ' ', 's', 'e', 'c', 'r', 'e', 't'};
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key.pkey.get(), nullptr);
    Bytes enc(256);
    size_t n = enc.size();
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, "SHA256", nullptr);
    EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, "SHA256", nullptr);
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, enc.data(), &n, secret.data(), secret.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    enc.resize(n);
    Write(File("enc"), enc);
    std::string out;
    ASSERT_EQ(Tool(LoginArgs() +
                       " --decrypt -m RSA-PKCS-OAEP --hash-algorithm SHA256 --mgf MGF1-SHA256 " +
                       Id() + " -i '" + File("enc") + "' -o '" + File("dec") + "'",
                   out),
              0)
        << out;
    EXPECT_EQ(Read(File("dec")), secret);
}

// An EC key the tool makes on the token signs; OpenSSL verifies with the
// public key the tool reads back.
TEST_F(PeerTest, EcKeyMadeByTheToolSignsWhatOpenSslVerifies) {
    std::string out;
    ASSERT_EQ(Tool(LoginArgs() + " --keypairgen --key-type EC:prime256v1 --id 0e --label ec", out),
              0)
        << out;
    Write(File("in"), Bytes(500, 'e'));
    ASSERT_EQ(Tool(LoginArgs() + " --sign -m ECDSA-SHA256 --id 0e --signature-format openssl -i '" +
                       File("in") + "' -o '" + File("sig") + "'",
                   out),
              0)
        << out;
    ASSERT_EQ(Tool("--read-object --type pubkey --id 0e -o '" + File("pub.der") + "'", out), 0)
        << out;
    std::string verify = "openssl pkey -pubin -inform DER -in '" + File("pub.der") + "' -out '" +
                         File("pub.pem") + "' && openssl dgst -sha256 -verify '" + File("pub.pem") +
                         "' -signature '" + File("sig") + "' '" + File("in") + "' 2>&1";
    EXPECT_EQ(kavotest::RunCommand(verify, &out), 0) << out;
    EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
}

// pkcs11-tool's own self test: random numbers, digests, verification and
// decryption with the mechanisms the token lists. (Its signing and
// unwrapping steps look for hardware mechanisms only and skip a soft token.)
TEST_F(PeerTest, ToolSelfTestPasses) {
    std::string out;
    int rc = Tool(LoginArgs() + " --test", out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("No errors"), std::string::npos) << out;
}

}  // namespace
}  // namespace kstest
