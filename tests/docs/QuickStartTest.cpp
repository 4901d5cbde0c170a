// The quick-start program, built from the listing in docs/quickstart.md,
// run against the soft token as a user runs it: a PKCS#12 file on disk, the
// PIN and the file's password on standard input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "kavokey_mp.h"
#include "tests/keys/KeyFixtures.h"
#include "tests/support/LibraryCopy.h"
#include "tests/support/Os.h"
#include "tests/support/TestStore.h"

namespace {

constexpr const char *kPassword = "quick-start-pass";

struct QuickStartRun {
    int status;
    std::string output;  // standard output and error together
};

void WriteText(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs the program on a fresh PKCS#12 file of key; pin and the password
// are fed on standard input.
QuickStartRun RunQuickStart(const kavotest::TestStore &store, const EVP_PKEY *key,
                            const std::string &pin) {
    const std::string pfxPath = store.Dir() + "/alice.p12";
    const std::string inputPath = store.Dir() + "/input.txt";
    EXPECT_TRUE(keytest::WriteFile(
        pfxPath, keytest::MakePfx(key, keytest::MakeCertificate(key), kPassword, store.Dir())));
    WriteText(inputPath, pin + "\n" + kPassword + "\n");
    QuickStartRun run;
    // "< file" and "2>&1" read the same in sh and in cmd.exe.
    run.status = kavotest::RunCommand(
        kavotest::BinDir() + "/quickstart " + pfxPath + " < " + inputPath + " 2>&1", &run.output);
    return run;
}

TEST(QuickStart, ProgramOfTheDocumentImportsEncryptsAndDecrypts) {
    kavotest::TestStore store;
    common::PkeyPtr key = keytest::GenerateRsa(2048);
    QuickStartRun run = RunQuickStart(store, key.get(), kavotest::kUserPin);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("encrypted 13 bytes into 256 and back: Hello, token!"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("quickstart: done"), std::string::npos) << run.output;

    // The key pair of the file is on this test's token, in the container
    // the program names.
    CardHandle card = nullptr;
    ASSERT_EQ(OpenCard(&card), KEY_OK);
    unsigned char der[512];
    unsigned int derLen = sizeof der;
    EXPECT_EQ(ExportPubKey(card, "quickstart", 10, KEY_SPEC_EXCHANGE, der, &derLen), KEY_OK);
    EXPECT_EQ(keytest::Bytes(der, der + derLen), keytest::PublicKeyDer(key.get()));
    std::free(card);
}

TEST(QuickStart, WrongPinIsReportedWithItsCode) {
    kavotest::TestStore store;
    common::PkeyPtr key = keytest::GenerateRsa(1024);
    QuickStartRun run = RunQuickStart(store, key.get(), "wrong-pin");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("VerifyPIN: 0x000000A0 Please check pkcs#11 CKR_XXXX"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("quickstart: done"), std::string::npos) << run.output;
}

}  // namespace
