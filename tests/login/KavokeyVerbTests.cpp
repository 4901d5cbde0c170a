// The kavokey login verbs driven as a script drives them: PINs as lines of
// standard input (--stdin), never from the command line.
#include <cstdio>
#include <fstream>

#include "tests/login/LoginFixture.h"
#include "tools/kavokey/Cli.h"
#include "tools/kavokey/PinInput.h"

namespace logintest {
namespace {

using kavotest::kSoPin;
using kavotest::kUserPin;

class VerbTest : public LoginTest {
public:
    void SetUp() override {
        LoginTest::SetUp();
        m_input = kavotest::MakeTempDir("kavotest-stdin") + "/input";
    }
    void TearDown() override { kavotest::RemoveTree(m_input.substr(0, m_input.rfind('/'))); }

    // Standard input now reads text.
    void Input(const std::string &text) {
        std::ofstream(m_input, std::ios::binary) << text;
        ASSERT_NE(std::freopen(m_input.c_str(), "rb", stdin), nullptr);
    }

    static int Run(const std::vector<std::string> &argv) { return kavokey::Main(argv); }

    std::string m_input;
};

TEST_F(VerbTest, LoginVerbsWorkFromStandardInput) {
    struct Case {
        const char *what;
        std::vector<std::string> argv;
        std::string input;
        int exitCode;
        Who after;
    };
    const std::string user = kUserPin;
    const std::string so = kSoPin;
    const Case cases[] = {
        {"login, then the state in the same process",
         {"login", "--stdin", "--", "login-state"},
         user + "\n",
         0,
         Who::User},
        {"logout", {"logout"}, "", 0, Who::Nobody},
        {"login with a CRLF line",
         {"login", "--stdin", "--index", "0"},
         user + "\r\n",
         0,
         Who::User},
        {"wrong PIN", {"login", "--stdin"}, "000000\n", 1, Who::Nobody},
        {"SO login is not a user login",
         {"login", "--so", "--stdin", "--", "login-state"},
         so + "\n",
         1,
         Who::SecurityOfficer},
        {"no PIN on standard input", {"login", "--stdin"}, "", 1, Who::SecurityOfficer},
        {"change the user PIN",
         {"change-pin", "user", "--stdin"},
         user + "\nverb-pin-1\nverb-pin-1\n",
         0,
         Who::User},
        {"unblock with the SO PIN",
         {"unlock", "--stdin"},
         so + "\nverb-pin-2\nverb-pin-2\n",
         0,
         Who::Nobody},
        {"login with the unblocked PIN",
         {"login", "--stdin", "--label", "KAVO TEST"},
         "verb-pin-2\n",
         0,
         Who::User},
        {"no token of that label",
         {"login", "--stdin", "--label", "NONE"},
         "verb-pin-2\n",
         1,
         Who::User},
        {"change-pin needs the PIN's owner", {"change-pin", "--stdin"}, "", 2, Who::User},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Input(c.input);
        EXPECT_EQ(Run(c.argv), c.exitCode);
        EXPECT_EQ(LoggedIn(), c.after) << Name(LoggedIn());
    }
}

TEST_F(VerbTest, PinIsNotReadFromAFileWithoutStdinFlag) {
    Input(std::string(kUserPin) + "\n");
    m_control->ResetRecord();
    EXPECT_EQ(Run({"login"}), 1);
    EXPECT_EQ(m_control->CallCount("C_Login"), 0u);
}

TEST(PinInputTest, LinesBecomePinsWithoutTheirLineEnds) {
    const std::string dir = kavotest::MakeTempDir("kavotest-pin");
    const std::string path = dir + "/input";
    const std::string longLine(kavokey::PinBuffer::kCapacity + 1, 'x');
    {
        std::ofstream out(path, std::ios::binary);
        out << "one\n"
            << "two\r\n"
            << "\n"
            << longLine << "\n";
        out.write("a\0b\n", 4);  // the zero byte is part of the PIN
        out << "last";
    }
    ASSERT_NE(std::freopen(path.c_str(), "rb", stdin), nullptr);

    struct Case {
        bool ok;
        std::string pin;
    };
    const Case cases[] = {
        {true, "one"},  {true, "two"}, {true, ""}, {false, ""}, {true, std::string("a\0b", 3)},
        {true, "last"}, {false, ""}};
    for (const Case &c : cases) {
        kavokey::PinBuffer pin;
        std::string error;
        EXPECT_EQ(kavokey::ReadPinLine(pin, error), c.ok) << error;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(pin.Data()),
                              static_cast<size_t>(pin.Length())),
                  c.pin);
    }
    kavotest::RemoveTree(dir);
}

}  // namespace
}  // namespace logintest
