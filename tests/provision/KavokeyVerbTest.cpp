// The kavokey provisioning verbs driven as a script drives them: PINs and
// answers as lines of standard input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/provision/ProvisionFixture.h"
#include "tools/kavokey/Cli.h"

namespace kavotest {
namespace {

// Runs the command line tool in-process through kavokey::Main, feeding it PINs and answers on a
// redirected standard input and judging it by exit code, printed report and the token's state. The
// fixture holds a token store and a temporary directory, and Input must be called before a verb
// that reads from standard input. Each test gets a fresh fixture, so tokens changed by one test do
// not reach the next.
class VerbTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = MakeTempDir("kavotest-verbs"); }
    void TearDown() override { RemoveTree(m_dir); }

    // Standard input now reads text.
    void Input(const std::string &text) {
        const std::string file = m_dir + "/input";
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before stdin is reopened on the file.
        std::ofstream(file, std::ios::binary) << text;
        ASSERT_NE(nullptr, std::freopen(file.c_str(), "rb", stdin));
    }

    static int Run(const std::vector<std::string> &argv) { return kavokey::Main(argv); }

    TestStore m_store;
    std::string m_dir;
};

const char *const kNewPin = "verb-user-pin";

TEST_F(VerbTest, InitTokenAsksBeforeErasing) {
    struct Case {
        const char *what;
        std::vector<std::string> argv;
        std::string input;
        int exitCode;
        bool initialised;
    };
    const Case cases[] = {
        {"answer no", {"init-token", "--stdin"}, std::string("n\n") + kNewPin + "\n", 1, false},
        {"a repeat that differs",
         {"init-token", "--yes", "--stdin"},
         "one-pin\nother-pin\n",
         1,
         false},
        {"no answer", {"init-token", "--stdin"}, "", 1, false},
        {"--yes without a PIN", {"init-token", "--yes", "--stdin"}, "", 1, false},
        {"zero argument",
         {"init-token", "--yes", "--stdin", "--arg1", "0"},
         "zero-arg-pin\nzero-arg-pin\n",
         1,
         false},
        {"answer yes",
         {"init-token", "--stdin"},
         std::string("y\n") + kNewPin + "\n" + kNewPin + "\n",
         0,
         true},
    };
    SoftTokenControl control;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Input(c.input);
        EXPECT_EQ(c.exitCode, Run(c.argv));
        EXPECT_EQ(c.initialised, !control.LastInitBlock().empty());
    }
    CardPtr card = OpenOnlyCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(KEY_OK,
              VerifyPIN(card.get(), PIN_TYPE_USER, reinterpret_cast<const unsigned char *>(kNewPin),
                        static_cast<int>(std::strlen(kNewPin))));
}

TEST_F(VerbTest, BlankNeedsTheSecurityOfficerPin) {
    Input("00000000\n");
    EXPECT_EQ(1, Run({"blank", "--yes", "--stdin"}));
    // The label field is padded with blanks and has no terminator, so only its leading bytes are
    // compared.
    EXPECT_EQ(0, std::memcmp(ModuleTokenInfo().label, "KAVO TEST", 9));

    Input(std::string(kSoPin) + "\n");
    // The token ends up as "Mirel Token", so the label given here is not the one written by
    // blanking.
    EXPECT_EQ(0, Run({"blank", "--yes", "--stdin", "--label", "KAVO TEST"}));
    EXPECT_EQ(0, std::memcmp(ModuleTokenInfo().label, "Mirel Token", 11));
}

TEST_F(VerbTest, ParamsReportsEverySelector) {
    ::testing::internal::CaptureStdout();
    // The exit code is checked after the capture ends, because a failure message printed earlier
    // would land in the report.
    int rc = Run({"params"});
    std::fflush(stdout);
    std::string report = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, rc);
    // The numbers are right-aligned to two columns, so the leading blank is part of what is
    // searched for.
    for (const char *line :
         {" 1 label", " 2 free memory", " 3 serial number", " 4 manufacturer", " 7 certificates",
          " 8 token record byte 3", " 9 total public memory", "16 free public memory",
          "17 total private memory", "18 free private memory", "19 hardware version",
          "20 free RSA key pairs", "21 token record byte 2"}) {
        EXPECT_NE(std::string::npos, report.find(line)) << line << "\n" << report;
    }
    // The label is reported without its padding: 9 bytes, not the 32 of the token field.
    EXPECT_NE(std::string::npos, report.find("\"KAVO TEST\" (9 bytes)")) << report;
    EXPECT_EQ(std::string::npos, report.find("error")) << report;
}

}  // namespace
}  // namespace kavotest
