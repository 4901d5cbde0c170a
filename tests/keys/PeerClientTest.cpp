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
    keys::EvpPkeyPtr key = GenerateRsa(2048);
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
    keys::EvpPkeyPtr key = GenerateRsa(2048);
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
