// Usage errors and help, with kavokey's verbs run in this process: the
// soft token's call log shows that a usage error reaches no token function
// (no C_Login above all) although a PIN waits on standard input.
#include <string>
#include <vector>

#include "tests/tools/CliFixture.h"
#include "tools/kavokey/Cli.h"

namespace clitest {
namespace {

class UsageTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // A readable PKCS#12 stand-in and a certificate stand-in: the
        // options around them are what the cases get wrong.
        WriteFile("any.p12", "not checked before the key spec");
        ASSERT_TRUE(m_control.Available());
    }
    kavotest::SoftTokenControl m_control;
};

TEST_F(UsageTest, UsageErrorsExitTwoWithOneLineBeforeAnyTokenCall) {
    const std::string pfx = Path("any.p12");
    const std::string missing = Path("no-such-file");
    struct Case {
        const char *what;
        std::vector<std::string> argv;
        const char *says;  // the start of the one line
    };
    const Case cases[] = {
        {"unknown option",
         {"encrypt", "ABC", "--frob"},
         "kavokey encrypt: unknown option '--frob'"},
        {"unknown short option", {"files", "-q"}, "kavokey files: unknown option '-q'"},
        {"flag given a value", {"login", "--so=1"}, "kavokey login: unknown option '--so=1'"},
        {"missing value", {"encrypt", "ABC", "--label"}, "kavokey encrypt: --label needs a value"},
        {"missing short value", {"decrypt", "ABC", "-i"}, "kavokey decrypt: --in needs a value"},
        {"bad index", {"params", "--index", "abc"}, "kavokey params: bad index 'abc'"},
        {"bad index with =", {"files", "--index=-1"}, "kavokey files: bad index '-1'"},
        {"label and index", {"files", "-l", "X", "-n", "0"}, "kavokey files: --label and --index"},
        {"bad key spec",
         {"import-pfx", "C", "--spec", "3", "--in", pfx},
         "kavokey import-pfx: bad key spec '3'"},
        {"bad key spec after login",
         {"login", "--stdin", "--", "import-pfx", "--stdin", "C", "-s", "3", "-i", pfx},
         "kavokey import-pfx: bad key spec '3'"},
        {"missing file", {"import-cert", "C", "--in", missing}, "kavokey import-cert: cannot read"},
        {"missing file after login",
         {"login", "--stdin", "--", "file-write", "f", "-i", missing},
         "kavokey file-write: cannot read"},
        {"no input file", {"import-cert", "C"}, "kavokey import-cert: give the input file"},
        {"missing operand", {"encrypt"}, "kavokey encrypt: expects CONTAINER"},
        {"extra operand", {"files", "x"}, "kavokey files: takes no operands"},
        {"bad size", {"file-create", "x", "big"}, "kavokey file-create: bad size 'big'"},
        {"size too large", {"file-create", "x", "65537"}, "kavokey file-create: bad size"},
        {"bad algorithm", {"sym-encrypt", "aes", "-k", pfx}, "kavokey sym-encrypt: bad algorithm"},
        {"whose PIN", {"change-pin", "--stdin", "admin"}, "kavokey change-pin: say whose PIN"},
        {"unknown verb", {"frobnicate"}, "kavokey: unknown verb 'frobnicate'"},
        {"unknown verb after login",
         {"login", "--stdin", "--", "nosuch"},
         "kavokey login: unknown verb 'nosuch'"},
        {"login after login", {"login", "--stdin", "--", "login"}, "kavokey login: cannot run"},
        {"unknown top option", {"--frob"}, "kavokey: unknown option '--frob'"},
        {"help for no verb", {"help", "nosuch"}, "kavokey: no verb 'nosuch'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_control.ResetRecord();
        const Outcome o = RunHere(c.argv, std::string(kavotest::kUserPin) + "\n");
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_EQ(o.out, "");
        const std::vector<std::string> lines = Lines(o.err);
        ASSERT_EQ(lines.size(), 1u) << o.err;
        EXPECT_EQ(lines[0].rfind(c.says, 0), 0u) << lines[0];
        EXPECT_EQ(m_control.CallLog(), std::vector<std::string>()) << "the token was touched";
    }
}

// A file that holds no certificate, key or PKCS#12 data: a failure with
// one line, still before the token is touched or a PIN asked.
TEST_F(UsageTest, FilesOfTheWrongKindFailBeforeAnyTokenCall) {
    WriteFile("junk", "neither DER nor PEM");
    WriteFile("empty.pem", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
    const std::string junk = Path("junk");
    struct Case {
        std::vector<std::string> argv;
        const char *says;
    };
    const Case cases[] = {
        {{"import-cert", "C", "-i", junk}, "no X.509 certificate (DER or PEM) in the file"},
        {{"import-cert", "C", "-i", Path("empty.pem")},
         "no X.509 certificate (DER or PEM) in the file"},
        {{"import-pubkey", "C", "-i", junk}, "no RSA public key (DER or PEM) in the file"},
        {{"import-prikey", "C", "-i", junk}, "no RSA private key"},
        {{"import-rsa", "C", "-i", junk, "-k", junk}, "no RSA public key"},
        {{"import-pfx", "--stdin", "C", "-i", junk}, "is no PKCS#12 file, or a damaged one"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argv[0] + " " + c.argv.back());
        m_control.ResetRecord();
        const Outcome o = RunHere(c.argv, std::string(kavotest::kUserPin) + "\n");
        EXPECT_EQ(o.exitCode, 1);
        const std::vector<std::string> lines = Lines(o.err);
        ASSERT_EQ(lines.size(), 1u) << o.err;
        EXPECT_EQ(lines[0].rfind("kavokey " + c.argv[0] + ": ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        EXPECT_EQ(m_control.CallLog(), std::vector<std::string>()) << "the token was touched";
    }
}

TEST_F(UsageTest, EveryVerbAnswersHelpWithoutTouchingTheToken) {
    for (const kavokey::VerbDef &verb : kavokey::VerbTable()) {
        const std::string usage = std::string("usage: kavokey ") + verb.name;
        std::vector<std::vector<std::string>> asks = {
            {verb.name, "--help"}, {verb.name, "-h"}, {"help", verb.name}};
        // Help wins over the options around it: "open --help" opens nothing.
        if (verb.options & kavokey::kOptCard) asks.push_back({verb.name, "--label", "X", "--help"});
        for (const std::vector<std::string> &argv : asks) {
            SCOPED_TRACE(argv[0] + " " + argv[1]);
            m_control.ResetRecord();
            const Outcome o = RunHere(argv);
            EXPECT_EQ(o.exitCode, 0);
            EXPECT_EQ(o.out.rfind(usage, 0), 0u) << o.out;
            EXPECT_NE(o.out.find("-h, --help"), std::string::npos) << o.out;
            EXPECT_EQ(o.err, "");
            EXPECT_EQ(m_control.CallLog(), std::vector<std::string>());
        }
    }
    const Outcome top = RunHere({"--help"});
    EXPECT_EQ(top.exitCode, 0);
    for (const kavokey::VerbDef &verb : kavokey::VerbTable())
        EXPECT_NE(top.out.find(std::string("\n  ") + verb.name + " "), std::string::npos)
            << verb.name;
    EXPECT_NE(top.out.find("Exit status:"), std::string::npos);
    const Outcome version = RunHere({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("kavokey ", 0), 0u) << version.out;
    EXPECT_EQ(RunHere({}).exitCode, 2);
}

}  // namespace
}  // namespace clitest
