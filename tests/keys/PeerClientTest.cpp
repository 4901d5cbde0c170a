// A second client reads back what the library made: pkcs11-tool lists the
// objects of an imported PFX, and the exported public key equals the one
// the openssl command derives from the original key. Both tools are host
// programs; where they are missing (the Windows run) or cannot load the
// module (a sanitizer build of it needs its runtime preloaded) the checks
// are skipped; the in-process comparisons of the other suites still hold.
#include <cstring>
#include <sstream>

#include "KeyTestBase.h"
#include "tests/support/LibraryCopy.h"

namespace keytest {
namespace {

std::string Hex(const Bytes &bytes) {
    std::ostringstream out;
    static const char kDigits[] = "0123456789abcdef";
    for (unsigned char b : bytes) out << kDigits[b >> 4] << kDigits[b & 15];
    return out.str();
}

size_t Occurrences(const std::string &text, const std::string &what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

std::string ModulePath() { return kavotest::BinDir() + "/" + platform::TokenModuleFileName(); }

class PeerClientTest : public KeyTest {};

TEST_F(PeerClientTest, Pkcs11ToolListsTheObjectsOfAnImportedPfx) {
    if (RunCommand("pkcs11-tool --module '" + ModulePath() + "' --list-slots") != 0)
        GTEST_SKIP() << "pkcs11-tool with the native module needed";
    common::PkeyPtr key = GenerateRsa(2048);
    Bytes cert = MakeCertificate(key.get());
    Bytes pfx = MakePfx(key.get(), cert, "peer", m_tempDir);
    ASSERT_EQ(
        ImportCertFromFile(m_card, pfx.data(), static_cast<int>(pfx.size()), "peer", "ABC", 3, 1),
        KEY_OK);

    std::string listing;
    std::string cmd =
        "pkcs11-tool --module '" + ModulePath() + "' --login --pin " + kavotest::kUserPin + " -O";
    ASSERT_EQ(RunCommand(cmd, &listing), 0) << listing;
    EXPECT_EQ(Occurrences(listing, "Private Key Object; RSA"), 1u) << listing;
    EXPECT_EQ(Occurrences(listing, "Public Key Object; RSA"), 1u) << listing;
    EXPECT_EQ(Occurrences(listing, "Certificate Object; type = X.509 cert"), 1u) << listing;
    EXPECT_EQ(Occurrences(listing, "label:      Alice's Test CA ID"), 1u) << listing;
    // All three carry the ExternID "ABC1\0".
    EXPECT_EQ(Occurrences(listing, "ID:         " + Hex(Terminated("ABC1"))), 3u) << listing;
    EXPECT_EQ(Occurrences(listing, "decrypt, sign"), 1u) << listing;
    EXPECT_EQ(Occurrences(listing, "encrypt, verify"), 1u) << listing;
}

TEST_F(PeerClientTest, ExportedKeyEqualsTheOneOpensslDerives) {
    if (!HaveOpensslCommand()) GTEST_SKIP() << "openssl command not available";
    common::PkeyPtr key = GenerateRsa(2048);
    Bytes pri = PrivateKeyDer(key.get());
    ASSERT_EQ(ImportRSAKey(m_card, "O", 1, 1, PublicKeyDer(key.get()).data(),
                           static_cast<int>(PublicKeyDer(key.get()).size()), pri.data(),
                           static_cast<int>(pri.size())),
              KEY_OK);
    std::string keyPath = m_tempDir + "/key.der", pubPath = m_tempDir + "/pub.der";
    ASSERT_TRUE(WriteFile(keyPath, pri));
    ASSERT_EQ(RunCommand("openssl rsa -inform DER -in " + keyPath +
                         " -RSAPublicKey_out -outform DER -out " + pubPath),
              0);
    Bytes expected = ReadFile(pubPath);
    ASSERT_FALSE(expected.empty());

    Bytes out(512);
    unsigned int len = static_cast<unsigned int>(out.size());
    ASSERT_EQ(ExportPubKey(m_card, "O", 1, 1, out.data(), &len), KEY_OK);
    out.resize(len);
    EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace keytest

namespace keytest {
namespace {

// The kavokey verbs, driven from a shell as a script would: PEM and PKCS#8
// files converted by the tool, the PFX password and the PIN from standard
// input, the exported key written as PEM.
class KavokeyToolTest : public KeyTest {};

TEST_F(KavokeyToolTest, VerbsImportFilesOfEveryFormAndExportPem) {
    std::string module = ModulePath();
    if (module.size() < 3 || module.compare(module.size() - 3, 3, ".so") != 0 ||
        !HaveOpensslCommand())
        GTEST_SKIP() << "a POSIX shell and the openssl command needed";
    std::string tool = "'" + kavotest::BinDir() + "/kavokey'";
    std::string dir = m_tempDir;
    common::PkeyPtr key = GenerateRsa(1024);
    Bytes cert = MakeCertificate(key.get());
    ASSERT_TRUE(WriteFile(dir + "/key.der", PrivateKeyDer(key.get())));
    ASSERT_TRUE(WriteFile(dir + "/cert.der", cert));
    Bytes pfx = MakePfx(key.get(), cert, "tool pw", dir);
    ASSERT_TRUE(WriteFile(dir + "/file.pfx", pfx));
    ASSERT_EQ(RunCommand("openssl pkcs8 -topk8 -nocrypt -inform DER -in " + dir +
                         "/key.der -outform DER -out " + dir + "/key.p8"),
              0);
    ASSERT_EQ(RunCommand("openssl rsa -inform DER -in " + dir + "/key.der -pubout -out " + dir +
                         "/pub.pem"),
              0);
    ASSERT_EQ(
        RunCommand("openssl x509 -inform DER -in " + dir + "/cert.der -out " + dir + "/cert.pem"),
        0);

    std::string login =
        "printf '%s\\n' " + std::string(kavotest::kUserPin) + " | " + tool + " login --stdin -- ";
    std::string output;
    EXPECT_EQ(RunCommand("printf '%s\\ntool pw\\n' " + std::string(kavotest::kUserPin) + " | " +
                             tool + " login --stdin -- import-pfx --stdin Pfx --spec 1 --in " +
                             dir + "/file.pfx",
                         &output),
              0)
        << output;
    EXPECT_EQ(RunCommand(login + "import-prikey Keys -s 2 -i " + dir + "/key.p8", &output), 0)
        << output;
    EXPECT_EQ(RunCommand(login + "import-pubkey Keys -s 2 -i " + dir + "/pub.pem", &output), 0)
        << output;
    EXPECT_EQ(RunCommand(login + "import-cert Keys -s 2 -i " + dir + "/cert.pem", &output), 0)
        << output;
    EXPECT_EQ(RunCommand(tool + " export-pubkey Keys -s 2 -o " + dir + "/out.pem", &output), 0)
        << output;
    EXPECT_EQ(
        RunCommand(tool + " export-pubkey Keys -s 2 --pkcs1 -o " + dir + "/pkcs1.pem", &output), 0)
        << output;

    for (const char *container : {"Pfx", "Keys"}) {
        SCOPED_TRACE(container);
        EXPECT_EQ(Objects(CKO_PRIVATE_KEY, container).size(), 1u);
        EXPECT_EQ(Objects(CKO_PUBLIC_KEY, container).size(), 1u);
        std::vector<CK_OBJECT_HANDLE> certs = Objects(CKO_CERTIFICATE, container);
        ASSERT_EQ(certs.size(), 1u);
        EXPECT_EQ(Attribute(certs[0], CKA_VALUE), cert);
    }
    // A .pem name gives the standard SubjectPublicKeyInfo ("PUBLIC KEY"),
    // --pkcs1 the RSAPublicKey; both are the token's key.
    const auto pemType = [&](const char *name) {
        const Bytes pem = ReadFile(dir + "/" + name);
        const std::string text(pem.begin(), pem.end());
        return text.substr(0, text.find('\n'));
    };
    EXPECT_EQ(pemType("out.pem"), "-----BEGIN PUBLIC KEY-----");
    EXPECT_EQ(pemType("pkcs1.pem"), "-----BEGIN RSA PUBLIC KEY-----");
    ASSERT_EQ(RunCommand("openssl rsa -pubin -in " + dir + "/out.pem -RSAPublicKey_out " +
                         "-outform DER -out " + dir + "/out.der"),
              0);
    EXPECT_EQ(ReadFile(dir + "/out.der"), PublicKeyDer(key.get()));
    ASSERT_EQ(
        RunCommand("openssl rsa -RSAPublicKey_in -in " + dir + "/pkcs1.pem -RSAPublicKey_out " +
                   "-outform DER -out " + dir + "/pkcs1.der"),
        0);
    EXPECT_EQ(ReadFile(dir + "/pkcs1.der"), PublicKeyDer(key.get()));
    // GnuTLS reads the PEM as well (certtool: gnutls-bin).
    EXPECT_EQ(RunCommand("certtool --pubkey-info --infile " + dir + "/out.pem", &output), 0)
        << output;
}

}  // namespace
}  // namespace keytest
