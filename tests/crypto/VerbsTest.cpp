// The kavokey cipher verbs, run as processes of their own on the test's
// store, against the library in this process.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/crypto/CryptoFixture.h"
#include "tests/crypto/Reference.h"
#include "tests/support/LibraryCopy.h"
#include "tests/support/Os.h"

namespace cryptotest {
namespace {

class VerbsTest : public CryptoTest {
protected:
    std::string Path(const char *name) const { return m_store.Dir() + "/" + name; }
    void WriteFile(const char *name, const Bytes &data) const {
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(data.data()),
                   static_cast<std::streamsize>(data.size()));
    }
    Bytes ReadFile(const char *name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Runs kavokey with args; withLogin puts "login --stdin --" in front
    // and gives the user PIN on standard input.
    int Kavokey(const std::string &args, bool withLogin = false) const {
        const std::string tool = kavotest::BinDir() + "/kavokey ";
        const std::string command = withLogin ? "echo " + std::string(kavotest::kUserPin) + "| " +
                                                    tool + "login --stdin -- " + args
                                              : tool + args;
        return std::system(command.c_str());
    }
};

// Bytes that a text-mode stream would change.
Bytes Awkward() {
    Bytes b = {'\r', '\n', 0x1A, 0x00, '\n', '\r'};
    for (int i = 0; i < 300; ++i) b.push_back(static_cast<unsigned char>(i * 31));
    return b;
}

TEST_F(VerbsTest, RsaVerbsUseTheContainersKeysThroughFilesAndStandardOutput) {
    const RsaKeyPair pair = LoadKeyPair(kRsa2048Pem);
    ImportKeyPair("ABC", KEY_SPEC_EXCHANGE, pair);
    ImportKeyPair("ABC", KEY_SPEC_SIGNATURE, pair);
    Bytes plain = Awkward();
    plain.resize(200);
    WriteFile("plain", plain);

    ASSERT_EQ(Kavokey("encrypt ABC --in " + Path("plain") + " --out " + Path("sealed"), true), 0);
    const Bytes sealed = ReadFile("sealed");
    ASSERT_EQ(sealed.size(), pair.modulusBytes);
    Bytes back(256);
    unsigned long len = 256;
    ASSERT_EQ(DecryptData(m_card, "ABC", 3, KEY_SPEC_EXCHANGE, sealed.data(), sealed.size(),
                          back.data(), &len),
              KEY_OK);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + len), plain);

    ASSERT_EQ(
        Kavokey("encrypt ABC --spec 2 --in " + Path("plain") + " --out " + Path("signed"), true),
        0);
    // Recovery needs no PIN; the data goes to standard output.
    ASSERT_EQ(Kavokey("decrypt ABC --spec 2 --in " + Path("signed") + " > " + Path("recovered")),
              0);
    EXPECT_EQ(ReadFile("recovered"), plain);
    EXPECT_NE(Kavokey("decrypt ABC --spec 3 --in " + Path("signed")), 0);
}

TEST_F(VerbsTest, SymmetricVerbsCipherStandardStreamsWithAKeyFromAFile) {
    const Bytes key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
                       0x76, 0x54, 0x32, 0x10, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
    const Bytes plain = Awkward();
    WriteFile("key", key);
    WriteFile("plain", plain);

    ASSERT_EQ(Kavokey("sym-encrypt 3des --key-file " + Path("key") + " < " + Path("plain") + " > " +
                      Path("cipher")),
              0);
    EXPECT_EQ(ReadFile("cipher"), ReferenceEcbEncrypt("des-ede3-ecb", key, Padded(plain, 8)));
    ASSERT_EQ(Kavokey("sym-decrypt 3des --key-file " + Path("key") + " --in " + Path("cipher") +
                      " --out " + Path("back")),
              0);
    EXPECT_EQ(ReadFile("back"), plain);
    // A key the token refuses (three bytes for DES) fails the verb.
    WriteFile("short", Bytes(3, 0x11));
    EXPECT_NE(Kavokey("import-symkey des --key-file " + Path("short")), 0);
}

// An option at the end of the line without its value, or a token index that
// is no number, ends the verb with the usage exit code before any token work.
TEST_F(VerbsTest, OptionsWithoutTheirValueAreRefused) {
    const char *const cases[] = {
        "encrypt ABC --label", "encrypt ABC --index",   "decrypt ABC --in",
        "encrypt ABC --out",   "encrypt ABC --index x", "sym-encrypt des --key-file",
        "encrypt ABC --spec",
    };
    for (const char *args : cases) {
        SCOPED_TRACE(args);
        std::string out;
        EXPECT_EQ(kavotest::RunCommand(kavotest::BinDir() + "/kavokey " + args, &out), 2);
        EXPECT_EQ(out, "");
    }
}

}  // namespace
}  // namespace cryptotest
