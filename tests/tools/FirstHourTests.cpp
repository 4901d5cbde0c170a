// kavokey and kavotoken at the edges a new user meets first: the token an
// initialisation erases, PINs fed on standard input, inputs of the wrong
// size, a module or store directory that cannot be used, secrets asked in
// vain, figures a token cannot tell, labels that are no valid UTF-8, and
// the help and man pages that say all of it. Each case runs the real
// commands through the shell.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/LibraryCopy.h"
#include "tests/support/SoftTokenControl.h"
#include "tests/tools/CliFixture.h"

namespace clitest {
namespace {

const std::string kUser = kavotest::kUserPin;
const std::string kSo = kavotest::kSoPin;

// Every line of standard error, for messages found anywhere in it.
bool Says(const Outcome &o, const std::string &words) {
    return o.err.find(words) != std::string::npos;
}

// What kavotoken show --json answers at a jq path of slot 1's token.
class FirstHourTest : public CliTest {
protected:
    std::string Token(const std::string &path, int slotIndex = 0) {
        return RunShell("kavotoken show --json | jq -c .slots[" + std::to_string(slotIndex) +
                        "].token." + path)
            .out;
    }
    // Whether the user PIN pin logs in on the token labelled label.
    bool LogsIn(const std::string &pin, const std::string &label = "KAVO TEST") {
        return Kavokey("login --stdin -l \"" + label + "\"", pin + "\n").exitCode == 0;
    }
};

// With two tokens present, InitCard takes the first of the library's list;
// the verb names it and erases it only when the user named it too.
TEST_F(FirstHourTest, InitTokenNamesTheTokenAndRefusesOneNobodyChose) {
    kavotest::TestToken second;
    second.slot = 2;
    second.label = "SECOND";
    m_store.Add(second);
    const std::string first = RunShell("kavokey cards --json | jq -r .tokens[0].label").out;
    ASSERT_FALSE(first.empty());
    const std::string label = first.substr(0, first.size() - 1);
    const std::string other = label == "SECOND" ? "KAVO TEST" : "SECOND";
    const std::string newPin = "first-new-pin";
    const std::string pins = newPin + "\n" + newPin + "\n";
    struct Case {
        const char *what;
        std::string args;
        std::string input;
        int exitCode;
        std::string says;  // in standard error (refused) or standard output
    };
    const Case cases[] = {
        {"no token named", "--yes --stdin", pins, 1,
         "2 tokens are present and InitCard initialises the first, '" + label + "' (serial "},
        {"another token's label", "--yes --stdin -l \"" + other + "\"", pins, 1,
         "InitCard initialises only the first token, '" + label + "'"},
        {"another token's index", "--yes --stdin -n 1", pins, 1,
         "InitCard initialises only the first token"},
        {"the question names the token", "--stdin --first", "n\n" + pins, 1,
         "Initialising erases every object on token '" + label + "' (serial "},
        {"--first", "--yes --stdin --first", pins, 0, "token '" + label + "' (serial "},
        {"its label", "--yes --stdin -l \"" + label + "\"", pins, 0, "initialised; its label is"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = Kavokey("init-token " + c.args, c.input);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        EXPECT_NE((c.exitCode == 0 ? o.out : o.err).find(c.says), std::string::npos)
            << o.out << o.err;
        // A refused case leaves both tokens as they were.
        if (c.exitCode != 0) {
            EXPECT_TRUE(LogsIn(kUser, other));
        }
    }
    EXPECT_TRUE(LogsIn(newPin, label));
    EXPECT_TRUE(LogsIn(kUser, other));
}

// kavotoken init's label is the one the maker's initialisation keeps, and
// a blank label reads "" in both tools.
TEST_F(FirstHourTest, TheLabelOfKavotokenInitOutlivesInitToken) {
    const std::string four = kSo + "\n" + kSo + "\n" + kUser + "\n" + kUser + "\n";
    ASSERT_EQ(Kavotoken("init 1 NAME", four).exitCode, 0);
    const std::string pins = kUser + "\n" + kUser + "\n";
    const Outcome init = Kavokey("init-token --yes --stdin", pins);
    EXPECT_EQ(init.exitCode, 0) << init.err;
    EXPECT_NE(init.out.find("its label is now 'NAME'"), std::string::npos) << init.out;
    EXPECT_EQ(RunShell("kavokey cards --json | jq -r .tokens[0].label").out, "NAME\n");
    EXPECT_EQ(Kavokey("params -l NAME").exitCode, 0);

    ASSERT_EQ(Kavotoken("init 1 \"\"", four).exitCode, 0);
    EXPECT_NE(Kavokey("cards").out.find("label \"\"\n"), std::string::npos);
    EXPECT_NE(Kavotoken("show").out.find("label \"\","), std::string::npos);
    EXPECT_EQ(RunShell("kavokey cards --json | jq -c .tokens[0].label").out, "\"\"\n");
    EXPECT_EQ(Token("label"), "\"\"\n");
}

// Both tools read from standard input what they ask at a terminal: each
// PIN the token holds once, each new PIN twice.
TEST_F(FirstHourTest, NewPinsFromStandardInputComeWithTheirRepeats) {
    struct Case {
        const char *what;
        std::string command;
        std::string input;
        int exitCode;
        const char *says;   // in standard error; empty: nothing
        std::string works;  // the user PIN afterwards
    };
    const std::string next = "next-user-pin";
    const Case cases[] = {
        {"the old two lines", "kavokey change-pin user --stdin", kUser + "\n" + next + "\n", 1,
         "no repeat of the new user PIN on standard input", kUser},
        {"a repeat that differs", "kavokey change-pin user --stdin",
         kUser + "\n" + next + "\n" + next + "x\n", 1, "the new user PIN and its repeat differ",
         kUser},
        {"lines left over", "kavokey change-pin user --stdin",
         kUser + "\n" + next + "\n" + next + "\n" + next + "\n", 1,
         "standard input holds more lines than the verb takes", kUser},
        {"an empty new PIN", "kavokey unlock --stdin", kSo + "\n\n\n", 1,
         "the new user PIN is empty", kUser},
        {"kavotoken, each PIN once", "kavotoken init 1 AGAIN", kSo + "\n" + next + "\n", 1,
         "the SO PIN and its repeat differ", kUser},
        {"kavotoken, the four lines a user types", "kavotoken init 1 AGAIN",
         kSo + "\n" + kSo + "\n" + next + "\n" + next + "\n", 0, "", next},
        {"kavotoken, lines left over", "kavotoken init 1 AGAIN",
         kSo + "\n" + kSo + "\n" + kUser + "\n" + kUser + "\nmore\n", 1,
         "standard input holds more lines than init takes", next},
        {"change-pin with its repeat", "kavokey change-pin user -l AGAIN --stdin",
         next + "\n" + kUser + "\n" + kUser + "\n", 0, "", kUser},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = RunShell(c.command, c.input);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        if (*c.says) {
            EXPECT_TRUE(Says(o, c.says)) << o.err;
        }
        EXPECT_EQ(Kavokey("login --stdin", c.works + "\n").exitCode, 0) << c.works;
    }
}

// An empty PIN never reaches the token: it costs no try.
TEST_F(FirstHourTest, AnEmptyPinIsRefusedBeforeTheToken) {
    const Outcome o = Kavokey("login --stdin", "\n");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err, "kavokey login: the user PIN is empty; refused before it reaches the token\n");
    EXPECT_EQ(Token("user_pin_failures"), "0\n");
}

// The library says "no such object" for an input the key cannot take; the
// words say the likely cause with the key's size.
TEST_F(FirstHourTest, InputsOfTheWrongSizeAreToldFromAMissingKey) {
    ASSERT_EQ(
        RunShell(
            "openssl genrsa -out k.pem 2048 2>/dev/null && openssl rsa -in k.pem "
            "-pubout -out pub.pem 2>/dev/null && head -c 14 /dev/zero >b14 && "
            "head -c 256 /dev/zero >b256 && head -c 300 /dev/zero >b300 && "
            "printf 0123456789abcdef01234567 >k24 && printf fedcba9876543210fedcba98 >other24 && "
            "head -c 8 /dev/urandom >k8 && echo text >plain")
            .exitCode,
        0);
    ASSERT_EQ(Kavokey("login --stdin -- import-rsa C -i pub.pem -k k.pem", kUser + "\n").exitCode,
              0);
    // Fixed keys: the other key's padding check fails for certain (a random
    // one would pass it now and then).
    ASSERT_EQ(Kavokey("sym-encrypt 3des -k k24 -i plain -o enc").exitCode, 0);
    struct Case {
        const char *what;
        std::string args;
        std::string line;  // the end of the failure line
    };
    const Case cases[] = {
        {"decrypt 14 bytes", "decrypt C -i b14 -o out",
         "the input of 14 bytes is not one block of the key's size: decrypt takes exactly 256 "
         "bytes (the key has 2048 bits) (0x30000006, LAYER_ERR_NOT_FOUND)"},
        {"decrypt 300 bytes", "decrypt C -i b300 -o out",
         "decrypt takes exactly 256 bytes (the key has 2048 bits) (0x30000006, "
         "LAYER_ERR_NOT_FOUND)"},
        {"decrypt 256 bytes of no block", "decrypt C -i b256 -o out",
         "the input of 256 bytes is no block the key made (the key has 2048 bits), or the library "
         "refused it (0x30000006, LAYER_ERR_NOT_FOUND)"},
        {"encrypt 300 bytes", "encrypt C -i b300 -o out",
         "the input of 300 bytes is too long: encrypt takes at most 245 bytes (the key has 2048 "
         "bits, less 11 bytes of padding) (0x30000006, LAYER_ERR_NOT_FOUND)"},
        {"no such container", "decrypt NONE -i b14 -o out",
         "no key pair in container 'NONE' (key spec 1) (check its name and key spec), or the "
         "input of 14 bytes does not fit its key (0x30000006, LAYER_ERR_NOT_FOUND)"},
        {"another 3des key", "sym-decrypt 3des -k other24 -i enc -o back",
         "the padding does not check out: the key is not the one the data was encrypted with, or "
         "the data is not sym-encrypt's (des takes 8-byte keys, 3des 24-byte keys, ssf 16-byte "
         "keys) (0x20000004, KEY_ERR_PARAM)"},
        {"an 8-byte 3des key", "sym-encrypt 3des -k k8 -i plain -o enc8",
         "the token refused the 8-byte key; des takes 8-byte keys, 3des 24-byte keys, ssf "
         "16-byte keys (0x30000007, LAYER_ERR_SYMKEY)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = Kavokey("login --stdin -- " + c.args, kUser + "\n");
        EXPECT_EQ(o.exitCode, 1);
        const std::vector<std::string> lines = Lines(o.err);
        ASSERT_FALSE(lines.empty());
        const std::string &last = lines.back();
        EXPECT_GE(last.size(), c.line.size());
        EXPECT_EQ(last.substr(last.size() - std::min(last.size(), c.line.size())), c.line) << last;
    }
}

// A module that cannot be used is named with the loader's words; a
// standard module is sent to the bridge.
TEST_F(FirstHourTest, AModuleThatCannotBeUsedIsNamed) {
    const std::string noAux = kavotest::NoAuxModuleDir() + "/libkavocsp11_mp.so";
    WriteFile("text.so", "no shared object");
    const std::string text = Path("text.so");
    struct Case {
        const char *what;
        std::string module;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"a missing file",
         "/nowhere/libkavocsp11_mp.so",
         {"the token module '/nowhere/libkavocsp11_mp.so' (KAVOKEY_MODULE) could not be loaded: "
          "/nowhere/libkavocsp11_mp.so: cannot open shared object file: No such file or directory",
          "(0x30000001, LAYER_ERR_NO_MODULE)"}},
        {"no shared object", text, {"could not be loaded: " + text + ": "}},
        {"a standard module",
         noAux,
         {"the token module '" + noAux +
              "' (KAVOKEY_MODULE) is a standard PKCS#11 module without the maker's auxiliary "
              "function list",
          "load it through the bridge, KAVOKEY_MODULE=/path/to/libkavobridge.so "
          "KAVOBRIDGE_TARGET=" +
              noAux}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = RunShell("KAVOKEY_MODULE=" + c.module + " kavokey cards");
        EXPECT_EQ(o.exitCode, 1);
        for (const std::string &words : c.says) EXPECT_TRUE(Says(o, words)) << o.err;
    }
}

// The soft token takes its store directory only as an absolute path that
// exists; either tool names what is wrong, and nothing is made.
TEST_F(FirstHourTest, AStoreDirectoryThatCannotBeUsedIsNamedAndNotMade) {
    WriteFile("a-file", "no directory");
    struct Case {
        const char *what;
        std::string dir;
        std::string says;
    };
    const Case cases[] = {
        {"relative", "relative/store",
         "KAVO_SOFTTOKEN_DIR 'relative/store' is a relative path, which the soft token module "
         "refuses"},
        {"missing", Path("missing"),
         "KAVO_SOFTTOKEN_DIR '" + Path("missing") +
             "' does not exist (kavotoken create makes a store there)"},
        {"no directory", Path("a-file"),
         "KAVO_SOFTTOKEN_DIR '" + Path("a-file") + "' is no directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string env = "KAVO_SOFTTOKEN_DIR=" + c.dir + " ";
        const Outcome cards = RunShell(env + "kavokey cards");
        EXPECT_EQ(cards.exitCode, 1);
        EXPECT_TRUE(Says(cards, "the soft token cannot use its store: " + c.says)) << cards.err;
        EXPECT_TRUE(Says(cards, "(0x00000030, CKR_DEVICE_ERROR)")) << cards.err;
        const Outcome show = RunShell(env + "kavotoken show");
        EXPECT_NE(show.exitCode, 0);
        EXPECT_TRUE(Says(show, c.says)) << show.err;
    }
    EXPECT_NE(RunShell("test -e relative || test -e missing").exitCode, 0)
        << "a store was made where none was asked for";
}

// A verb that needs the user's login checks that it can get one before it
// asks a secret; one --stdin serves a login's whole chain.
TEST_F(FirstHourTest, SecretsAreAskedOnlyWhereTheyCanBeUsed) {
    ASSERT_EQ(RunShell("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=t -keyout k.pem -out "
                       "c.pem 2>/dev/null && openssl pkcs12 -export -inkey k.pem -in c.pem "
                       "-passout pass:pw -out f.p12")
                  .exitCode,
              0);
    const Outcome alone = Kavokey("import-pfx --stdin C -i f.p12", "pw\n");
    EXPECT_EQ(alone.exitCode, 1);
    EXPECT_EQ(alone.err,
              "kavokey import-pfx: importing a PKCS#12 file needs the user's login, and nobody is "
              "logged in and there is no display for the PIN dialog: run kavokey login -- "
              "import-pfx --stdin C -i f.p12 (the password was not asked)\n");
    const Outcome chained = Kavokey("login --stdin -- import-pfx C -i f.p12", kUser + "\npw\n");
    EXPECT_EQ(chained.exitCode, 0) << chained.err;
    EXPECT_NE(chained.out.find("imported the private key, public key and certificate"),
              std::string::npos);
    const Outcome so = Kavokey("login --so --stdin -- import-pfx D -i f.p12", kSo + "\npw\n");
    EXPECT_EQ(so.exitCode, 1);
    EXPECT_TRUE(Says(so, "needs the user's login, and the SO is logged in")) << so.err;
}

// The words name whose PIN and which login, and repeat the verb's own
// arguments in their hints.
TEST_F(FirstHourTest, MessagesNameThePinsRoleAndTheNextStep) {
    ASSERT_EQ(Kavokey("login --stdin -- file-create hidden 4 -p", kUser + "\n").exitCode, 0);
    struct Case {
        const char *what;
        std::string args;
        std::string input;
        int exitCode;
        std::string says;  // in standard error, or standard output on success
    };
    const Case cases[] = {
        {"unlock with a wrong SO PIN", "unlock --stdin", "wrong-so-pin\nnew-pin-1\nnew-pin-1\n", 1,
         "kavokey unlock: setting a new user PIN with the SO PIN failed: wrong SO PIN (0x000000A0, "
         "CKR_PIN_INCORRECT)"},
        {"the SO logged in", "login --so --stdin -- file-create secret 4 -p -l \"KAVO TEST\"",
         kSo + "\n", 1,
         "failed: the SO is logged in, and this needs the user's login: run kavokey login -- "
         "file-create secret 4 -p -l 'KAVO TEST'"},
        {"a private file without a login", "file-read hidden", "", 1,
         "no such file on the token; nobody is logged in, and private files need the user's "
         "login: run kavokey login -- file-read hidden (0x30000008, LAYER_ERR_NO_FILE)"},
        {"the list without a login", "files", "", 0,
         "0 files; private files are listed after a login: kavokey login -- files"},
        {"the list after a login", "login --stdin -- files", kUser + "\n", 0,
         "private         4  hidden\n1 file\n"},
        {"blank", "blank --yes --stdin", kSo + "\n", 0,
         "token blanked; label \"Mirel Token\"; next, give it a user PIN: kavokey init-token -l "
         "'Mirel Token'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = Kavokey(c.args, c.input);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        EXPECT_NE((c.exitCode == 0 ? o.out : o.err).find(c.says), std::string::npos)
            << o.out << o.err;
    }
}

// Figures the token cannot tell read as such, not as -1 or -2.
TEST_F(FirstHourTest, ParamsSaysUnavailableForFiguresTheTokenCannotTell) {
    ASSERT_EQ(Kavotoken("set 1 public-memory=unavailable private-memory=unavailable").exitCode, 0);
    const Outcome text = Kavokey("params");
    EXPECT_EQ(text.exitCode, 0) << text.err;
    for (const char *line :
         {" 2 free memory            unavailable\n", " 9 total public memory    unavailable\n",
          "18 free private memory    unavailable\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find(" -1\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find(" -2\n"), std::string::npos) << text.out;
    EXPECT_EQ(RunShell("kavokey params --json | jq -c \"[.free_memory, .total_public_memory, "
                       ".free_private_memory, .failed_queries]\"")
                  .out,
              "[null,null,null,0]\n");
}

// A label or file name that is no valid UTF-8: one encoding in every
// document of both tools; valid UTF-8 stays as it is.
TEST_F(FirstHourTest, LabelsThatAreNoValidUtf8HaveOneJsonEncoding) {
    const std::string four = kSo + "\n" + kSo + "\n" + kUser + "\n" + kUser + "\n";
    // "设备 A", a lone 0xFF and a cut-off sequence, "B".
    ASSERT_EQ(RunShell("kavotoken init 1 \"$(printf \"\\xe8\\xae\\xbe\\xe5\\xa4\\x87 "
                       "A\\xff\\xe8B\")\"",
                       four)
                  .exitCode,
              0);
    ASSERT_EQ(RunShell("kavokey file-create \"$(printf \"f\\xffile\")\" 3").exitCode, 0);
    const std::string expected = "\"设备 A\\u00FF\\u00E8B\"\n";
    EXPECT_EQ(RunShell("kavokey cards --json | grep -o \"\\\"label\\\":\\\"[^\\\"]*\\\"\" | cut "
                       "-d: -f2")
                  .out,
              expected);
    EXPECT_EQ(RunShell("kavokey params --json | grep -o \"\\\"label\\\":\\\"[^\\\"]*\\\"\" | cut "
                       "-d: -f2")
                  .out,
              expected);
    EXPECT_EQ(RunShell("kavotoken show --json | grep -o \"\\\"label\\\":\\\"[^\\\"]*\\\"\" | cut "
                       "-d: -f2")
                  .out,
              expected);
    EXPECT_EQ(RunShell("kavokey files --json | grep -o \"\\\"name\\\":\\\"[^\\\"]*\\\"\" | cut "
                       "-d: -f2")
                  .out,
              "\"f\\u00FFile\"\n");
    // jq reads every one of them.
    EXPECT_EQ(RunShell("set -o pipefail; kavokey params --json | jq -r .label | head -c 6").out,
              "设备");
}

// The help and the man pages say what the tools do at these edges.
TEST_F(FirstHourTest, HelpAndManPagesSayIt) {
    struct Case {
        std::string command;
        std::vector<std::string> says;
    };
    const std::string man = std::string("MANWIDTH=200 man -l ") + KAVO_MAN_DIR + "/";
    const Case cases[] = {
        {"kavokey --help",
         {"KAVOKEY_MODULE", "KAVOBRIDGE_TARGET", "libkavobridge.so",
          "each new\n  PIN twice (the PIN, then its repeat)"}},
        {"kavokey init-token --help",
         {"--first", "--arg1=N", "InitCard's first argument", "--arg5=N",
          "The label after it is the token maker's to set",
          "with --stdin all of them come as lines: y (without --yes), NEW, NEW again"}},
        {"kavokey change-pin --help",
         {"With --stdin these are\nthree lines: CURRENT, NEW, NEW again"}},
        {"kavokey sym-decrypt --help", {"8 bytes for des, 24 for 3des, 16 for ssf"}},
        {"kavokey decrypt --help", {"exactly the key's size in bytes"}},
        {"kavokey params --help", {"--strict", "\"unavailable\""}},
        {"kavokey export-pubkey --help", {"SubjectPublicKeyInfo", "--pkcs1", "\"PUBLIC KEY\""}},
        {"kavotoken --help",
         {"each PIN is given twice", "~/.local/share/kavocsp11", "KAVO_SOFTTOKEN_DIR"}},
        {"kavotoken set --help", {"retries (wrong PINs", "1 to 255"}},
        {man + "kavokey.1",
         {"ENVIRONMENT", "KAVOKEY_MODULE", "KAVOBRIDGE_TARGET", "kavokey " KAVO_VERSION}},
        {man + "kavotoken.1",
         {"ENVIRONMENT", "KAVO_SOFTTOKEN_DIR", "~/.local/share/kavocsp11",
          "kavokey " KAVO_VERSION}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const Outcome o = RunShell(c.command);
        EXPECT_EQ(o.exitCode, 0) << o.err;
        for (const std::string &words : c.says)
            EXPECT_NE(o.out.find(words), std::string::npos) << words << "\n" << o.out;
    }
    // The footer: the last line of the page.
    const std::vector<std::string> page = Lines(RunShell(man + "kavokey.1").out);
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.back().rfind("kavokey " KAVO_VERSION, 0), 0u) << page.back();
}

// The repository's entry script: a word it does not know, --help among
// them, gets the usage line; apt waits for the package lock.
TEST_F(FirstHourTest, TheEntryScriptAnswersEveryWordAndAptWaitsForTheLock) {
    const std::string root = KAVO_SOURCE_DIR;
    const Outcome help = RunShell(root + "/run.sh --help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: ./run.sh demo", 0), 0u) << help.out << help.err;
    const Outcome unknown = RunShell(root + "/run.sh frobnicate");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err,
              "./run.sh: unknown word 'frobnicate'\nusage: ./run.sh demo | ./run.sh test | "
              "./run.sh deb | ./run.sh windows | ./run.sh screenshots | ./run.sh fuzz [SECONDS]\n");
    // need_packages with stand-ins for dpkg-query (nothing is installed),
    // apt-get and sudo that log their arguments: both apt-get calls wait
    // for the lock.
    const std::string stub =
        "#!/bin/sh\n"
        "name=$(basename \"$0\")\n"
        "echo \"$name $*\" >>\"$(dirname \"$0\")/../apt.log\"\n"
        "[ \"$name\" = dpkg-query ] && exit 1\n"
        "[ \"$name\" = sudo ] && exec \"$@\"\n"
        "exit 0\n";
    ASSERT_EQ(RunShell("mkdir -p fake").exitCode, 0);
    for (const char *tool : {"dpkg-query", "apt-get", "sudo"}) {
        WriteFile(std::string("fake/") + tool, stub);
        ASSERT_EQ(chmod(Path(std::string("fake/") + tool).c_str(), 0755), 0);
    }
    const Outcome install = RunShell("PATH=$PWD/fake:$PATH bash -c \"source " + root +
                                     "/scripts/common.sh && need_packages some-package\"");
    EXPECT_EQ(install.exitCode, 0) << install.out << install.err;
    const std::vector<std::string> calls = Lines(RunShell("grep ^apt-get apt.log").out);
    ASSERT_EQ(calls.size(), 2u) << RunShell("cat apt.log").out;
    for (const std::string &call : calls)
        EXPECT_EQ(call.rfind("apt-get -o DPkg::Lock::Timeout=600 ", 0), 0u) << call;
}

}  // namespace
}  // namespace clitest
