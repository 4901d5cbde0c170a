// kavokey and kavotoken as real commands: failures in one line with the
// code and its name, --json documents parsed with jq, the whole file list,
// the tries-left warning, the man pages and the completion.
#include <string>
#include <vector>

#include "kavokey_mp.h"
#include "tests/support/SoftTokenControl.h"
#include "tests/tools/CliFixture.h"

namespace clitest {
namespace {

const std::string kPin = std::string(kavotest::kUserPin) + "\n";

// The usage errors as real commands, with a wrong PIN waiting on standard
// input: had any of them logged in, the token would count a failed try.
TEST_F(CliTest, UsageErrorsAsCommandsExitTwoAndNoLoginReachesTheToken) {
    WriteFile("any.p12", "not checked before the key spec");
    struct Case {
        const char *args;
        const char *line;
    };
    const Case cases[] = {
        {"encrypt C --frob", "kavokey encrypt: unknown option '--frob'"},
        {"login --stdin -- decrypt C -o", "kavokey decrypt: --out needs a value"},
        {"params --index abc", "kavokey params: bad index 'abc'"},
        {"login --stdin -- import-pfx --stdin C -s 3 -i any.p12",
         "kavokey import-pfx: bad key spec '3'"},
        {"login --stdin -- import-cert C --in=nothere",
         "kavokey import-cert: cannot read 'nothere': No such file or directory"},
    };
    const std::string failures =
        "set -o pipefail; kavotoken show --json | jq .slots[0].token.user_pin_failures";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = Kavokey(c.args, "wrong-pin\nwrong-password\n");
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_EQ(o.out, "");
        const std::vector<std::string> lines = Lines(o.err);
        ASSERT_EQ(lines.size(), 1u) << o.err;
        EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
        EXPECT_EQ(RunShell(failures).out, "0\n");
    }
    // The count does show a login that reached the token.
    EXPECT_EQ(Kavokey("login --stdin", "wrong-pin\n").exitCode, 1);
    EXPECT_EQ(RunShell(failures).out, "1\n");
}

TEST_F(CliTest, FailuresExitOneWithWhatFailedInWordsAndTheCode) {
    ASSERT_EQ(Kavokey("file-create twice 4").exitCode, 0);
    struct Case {
        const char *what;
        std::string args;
        std::string input;
        const char *line;  // the whole last line of standard error
    };
    const Case cases[] = {
        {"no such file", "file-read nothere", "",
         "kavokey file-read: reading file 'nothere' failed: no such file on the token; nobody is "
         "logged in, and private files need the user's login: run kavokey login -- file-read "
         "nothere (0x30000008, LAYER_ERR_NO_FILE)"},
        {"file made twice", "file-create twice 4", "",
         "kavokey file-create: creating file 'twice' failed: a file of that name exists already "
         "(0x20000019, KEY_ERR_FILE_EXISTS)"},
        {"no token of that label", "params --label NONE", "",
         "kavokey params: opening the token labelled 'NONE' failed: no token found (none plugged "
         "in, or none of that label or position); kavokey cards lists the tokens (0x20000002, "
         "KEY_ERR_NO_KEY)"},
        {"wrong PIN", "login --stdin", "wrong-pin\n",
         "kavokey login: logging in as user failed: wrong user PIN (0x000000A0, "
         "CKR_PIN_INCORRECT)"},
        {"a login without a display", "file-create hidden 4 --private", "",
         "kavokey file-create: creating file 'hidden' failed: no display for the PIN dialog; run "
         "kavokey login -- file-create hidden 4 --private (0x30000004, LAYER_ERR_CANCELLED)"},
        {"a failure in a chained verb", "login --stdin -- file-delete nothere", kPin,
         "kavokey file-delete: deleting file 'nothere' failed: no such file on the token "
         "(0x30000008, LAYER_ERR_NO_FILE)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = Kavokey(c.args, c.input);
        EXPECT_EQ(o.exitCode, 1) << o.err;
        const std::vector<std::string> lines = Lines(o.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.line);
    }
}

TEST_F(CliTest, JsonDocumentsCarryWhatTheTokenHolds) {
    ASSERT_EQ(Kavokey("file-create \"a file\" 12").exitCode, 0);
    ASSERT_EQ(Kavokey("login --stdin -- file-create inner 3 --private", kPin).exitCode, 0);
    struct Case {
        const char *what;
        std::string command;  // kavokey ... | jq ...
        std::string input;
        std::string answer;
        int exitCode = 0;
    };
    const Case cases[] = {
        {"cards",
         "kavokey cards --json | jq -c \"[.count, .tokens[0].index, .tokens[0].slot, "
         ".tokens[0].label]\"",
         "", "[1,0,1,\"KAVO TEST\"]"},
        {"files without a login", "kavokey files --json | jq -c \"[.count, .files[0]]\"", "",
         "[1,{\"name\":\"a file\",\"type\":\"public\",\"size\":12}]"},
        {"files after a login",
         "kavokey login --stdin -- files --json | jq -c \"[.files[].type] | sort\"", kPin,
         "[\"private\",\"public\"]"},
        {"params",
         "kavokey params --json | jq -c \"[.label, .serial, .hardware_version, "
         ".free_rsa_pairs >= 0, .user_pin.locked, .failed_queries]\"",
         "", "[\"KAVO TEST\",\"KAVO000000000001\",\"1.0\",true,false,0]"},
        // Not logged in: the document, and exit 1 as without --json.
        {"login state", "kavokey login-state --json | jq -c .", "", "{\"user_logged_in\":false}",
         1},
        {"login state after a login", "kavokey login --stdin -- login-state --json | jq -c .", kPin,
         "{\"user_logged_in\":true}"},
        {"kavotoken show",
         "kavotoken show --json | jq -c \".slots[0] | [.id, .token.label, "
         ".token.initialised, .token.objects]\"",
         "", "[1,\"KAVO TEST\",true,2]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = RunShell("set -o pipefail; " + c.command, c.input);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        EXPECT_EQ(o.out, c.answer + "\n") << o.err;
    }
}

// A question the library cannot answer: the text names it with the code,
// the document gives null and lists it under "errors", and the verb warns;
// --strict makes it fail.
TEST_F(CliTest, ParamsNamesTheAnswersTheLibraryCouldNotGive) {
    kavotest::SoftTokenControl control;
    ASSERT_TRUE(control.Available());
    control.SetFault("C_FindObjectsInit", CKR_DEVICE_ERROR);
    const Outcome text = RunHere({"params"});
    const Outcome json = RunHere({"params", "--json"});
    const Outcome strict = RunHere({"params", "--strict"});
    control.ClearFaults();
    // Every search for objects fails: four of the answers need one.
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find(" 7 certificates           error: no such object on the token "
                            "(container or key spec) (0x30000006, LAYER_ERR_NOT_FOUND)"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(text.err, "kavokey params: warning: 4 of the token's parameters could not be read\n");
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_EQ(strict.err,
              "kavokey params: 4 of the token's parameters could not be read (--strict)\n");
    EXPECT_EQ(json.exitCode, 0);
    const std::string notFound = "{\"code\":805306374,\"name\":\"LAYER_ERR_NOT_FOUND\"}";
    EXPECT_NE(json.out.find("\"errors\":{\"certificates\":" + notFound +
                            ",\"record_byte_3\":" + notFound + ",\"free_rsa_pairs\":" + notFound +
                            ",\"record_byte_2\":" + notFound + "},\"failed_queries\":4}"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"certificates\":null"), std::string::npos) << json.out;
}

TEST_F(CliTest, FilesListsEveryFileBeyondTheLibrarysTwenty) {
    for (int i = 0; i < 25; ++i) {
        const std::string name = "file-" + std::to_string(i) + "-with-a-name-of-30b";
        ASSERT_EQ(Kavokey("file-create " + name + " " + std::to_string(i)).exitCode, 0);
    }
    const Outcome text = Kavokey("files");
    EXPECT_EQ(text.exitCode, 0) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 26u) << text.out;
    EXPECT_EQ(lines.back(),
              "25 files; private files are listed after a login: kavokey login -- files");
    const Outcome json = RunShell(
        "set -o pipefail; kavokey files --json | jq -r \".count, (.files | map(.name) | "
        "sort | .[0]), (.files | map(.size) | add)\"");
    EXPECT_EQ(json.exitCode, 0) << json.err;
    // Names whole (beyond 20 bytes), sizes 0 to 24.
    EXPECT_EQ(json.out, "25\nfile-0-with-a-name-of-30b\n300\n");
}

TEST_F(CliTest, WrongPinsWarnOfTheLastTryAndParamsShowsThePinState) {
    ASSERT_EQ(Kavotoken("set 1 retries=3").exitCode, 0);
    const Outcome first = Kavokey("login --stdin", "wrong-pin\n");
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_EQ(
        Lines(first.err).front(),
        "kavokey login: warning: wrong user PIN; the token counts the failed tries against its "
        "limit");
    const Outcome second = Kavokey("login --stdin", "wrong-pin\n");
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(Lines(second.err).front(),
              "kavokey login: warning: wrong user PIN; 1 try left before the user PIN locks");
    const Outcome params = Kavokey("params");
    EXPECT_NE(params.out.find("user PIN               1 try left before it locks"),
              std::string::npos)
        << params.out;
    const Outcome flags = RunShell("kavokey params --json | jq -c .user_pin");
    EXPECT_EQ(flags.out, "{\"count_low\":true,\"final_try\":true,\"locked\":false}\n");
    const Outcome locked = Kavokey("login --stdin", "wrong-pin\n");
    EXPECT_EQ(locked.exitCode, 1);
    EXPECT_NE(locked.err.find("(0x000000A4, CKR_PIN_LOCKED)"), std::string::npos) << locked.err;
    EXPECT_NE(locked.err.find("kavokey unlock"), std::string::npos) << locked.err;
}

// kavokey unlock renews only the user PIN: a locked security officer PIN
// points at the token's initialisation instead.
TEST_F(CliTest, LockedSoPinIsNotSentToUnlock) {
    ASSERT_EQ(Kavotoken("set 1 retries=2").exitCode, 0);
    Outcome locked;
    for (int i = 0; i < 3; ++i) locked = Kavokey("login --so --stdin", "wrong-pin\n");
    EXPECT_EQ(locked.exitCode, 1);
    EXPECT_NE(locked.err.find("(0x000000A4, CKR_PIN_LOCKED)"), std::string::npos) << locked.err;
    EXPECT_EQ(locked.err.find("kavokey unlock"), std::string::npos) << locked.err;
    EXPECT_NE(locked.err.find("kavotoken init"), std::string::npos) << locked.err;
}

TEST_F(CliTest, LoginAloneSaysItEndsAndLogoutSaysWhenNobodyWasIn) {
    const Outcome alone = Kavokey("login --stdin", kPin);
    EXPECT_EQ(alone.exitCode, 0);
    EXPECT_NE(alone.out.find("the login ends with this command"), std::string::npos) << alone.out;
    EXPECT_EQ(Kavokey("logout").out, "nobody was logged in\n");
    EXPECT_EQ(Kavokey("login --stdin -- logout", kPin).out, "logged out\n");
}

// Two tokens and no display: a verb that names none cannot be given the
// token dialog and says how to name one; the verbs after a login work on
// the login's token without naming it again.
TEST_F(CliTest, SeveralTokensWithoutADisplay) {
    kavotest::TestToken second;
    second.slot = 2;
    second.label = "TWO";
    m_store.Add(second);
    const Outcome open = Kavokey("params");
    EXPECT_EQ(open.exitCode, 1);
    EXPECT_EQ(open.err,
              "kavokey params: opening the token failed: several tokens are present and there is "
              "no display for the token dialog; name one with --label or --index (kavokey cards "
              "lists them) (0x30000004, LAYER_ERR_CANCELLED)\n");
    struct Case {
        const char *what;
        std::string login;  // the login's own options
        std::string name;   // of the file the chained verb makes
        std::string token;  // options naming the token it lands on
        std::string other;  // and the token it is not on
    };
    const Case cases[] = {
        {"by label", "-l TWO", "on-two", "-l TWO", "-l \"KAVO TEST\""},
        {"by index", "--index=1", "at-one", "-n 1", "-n 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome made = Kavokey(
            "login --stdin " + c.login + " -- file-create " + c.name + " 4 --private", kPin);
        EXPECT_EQ(made.exitCode, 0) << made.err;
        for (const std::string &token : {c.token, c.other}) {
            const Outcome listed = RunShell("set -o pipefail; kavokey login --stdin " + token +
                                                " -- files --json | jq -r \".files[].name\"",
                                            kPin);
            EXPECT_EQ(listed.exitCode, 0) << listed.err;
            const bool there = listed.out.find(c.name + "\n") != std::string::npos;
            EXPECT_EQ(there, token == c.token) << token << ": " << listed.out;
        }
    }
}

TEST_F(CliTest, KavotokenHelpErrorsAndSet) {
    const Outcome help = Kavotoken("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: kavotoken", 0), 0u);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(Kavotoken("--version").exitCode, 0);
    const Outcome setHelp = Kavotoken("help set");
    EXPECT_EQ(setHelp.exitCode, 0);
    EXPECT_EQ(setHelp.out.rfind("usage: kavotoken [-d DIR] set ID NAME=VALUE...", 0), 0u)
        << setHelp.out;
    EXPECT_EQ(Kavotoken("set --help").out, setHelp.out);
    // A command's usage line names the options it takes, after its operands.
    const Outcome addHelp = Kavotoken("add-slot --help");
    EXPECT_EQ(
        addHelp.out.rfind(
            "usage: kavotoken [-d DIR] add-slot ID [--fixed] [--absent] [--description TEXT]\n", 0),
        0u)
        << addHelp.out;
    // Usage errors: one line, exit 2, the store as it was.
    const std::string before = Kavotoken("show --json").out;
    struct Case {
        const char *args;
        const char *line;
    };
    const Case usage[] = {
        {"frob", "kavotoken: unknown command 'frob' (see kavotoken --help)"},
        {"help frob", "kavotoken: no command 'frob' (see kavotoken --help)"},
        {"show --frob", "kavotoken show: unknown option '--frob' (see kavotoken show --help)"},
        {"add-slot 5 -x",
         "kavotoken add-slot: unknown option '-x' (see kavotoken add-slot --help)"},
        {"add-slot 5 --description",
         "kavotoken add-slot: --description needs a value (see kavotoken add-slot --help)"},
        {"show --dir", "kavotoken show: --dir needs a value (see kavotoken show --help)"},
        {"-d store --frob show",
         "kavotoken show: unknown option '--frob' (see kavotoken show --help)"},
        {"show --json=1", "kavotoken show: unknown option '--json=1' (see kavotoken show --help)"},
        {"set 1 --json", "kavotoken set: --json belongs to 'show' (see kavotoken set --help)"},
        {"set one label=X", "kavotoken set: bad slot ID 'one' (see kavotoken set --help)"},
        {"set 1 colour=red", "kavotoken set: bad figure 'colour=red' (see kavotoken set --help)"},
        {"remove 1 2", "kavotoken remove: unexpected '2' (see kavotoken remove --help)"},
        {"", "kavotoken: no command given (see kavotoken --help)"},
    };
    for (const Case &c : usage) {
        SCOPED_TRACE(c.args);
        const Outcome o = Kavotoken(c.args);
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, std::string(c.line) + "\n");
    }
    EXPECT_EQ(Kavotoken("show --json").out, before);
    const Outcome nowhere = Kavotoken("-d nowhere show");
    EXPECT_EQ(nowhere.exitCode, 1);
    EXPECT_EQ(nowhere.err,
              "kavotoken show: reading the store in nowhere failed: --dir 'nowhere' does not "
              "exist (kavotoken create makes a store there) (0x00000030, CKR_DEVICE_ERROR)\n");
    // Options take either form, anywhere on the line.
    EXPECT_EQ(Kavotoken("add-slot --description=Five 5 --absent").out,
              "slot 5 added, without a token\n");
    const Outcome five = RunShell(
        "set -o pipefail; kavotoken show --json --dir=store | jq -c \".slots[1] | [.id, "
        ".description, .present]\"");
    EXPECT_EQ(five.out, "[5,\"Five\",false]\n") << five.err;
    ASSERT_EQ(Kavotoken("remove-slot 5").exitCode, 0);
    const Outcome missing = Kavotoken("remove-slot 7");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err,
              "kavotoken remove-slot: removing slot 7 failed: no such slot "
              "(0x00000003, CKR_SLOT_ID_INVALID)\n");
    // Each change says what it did.
    EXPECT_EQ(Kavotoken("remove 1").out, "slot 1: token taken out\n");
    EXPECT_EQ(Kavotoken("insert 1").out, "slot 1: token inserted\n");
    EXPECT_EQ(Kavotoken("add-slot 4 --absent").out, "slot 4 added, without a token\n");
    EXPECT_EQ(Kavotoken("remove-slot 4").out, "slot 4 removed\n");
    // The token is initialised: its label changes at the next initialisation.
    const Outcome set = Kavotoken("set 1 label=Renamed");
    EXPECT_EQ(set.exitCode, 0);
    EXPECT_EQ(set.out,
              "slot 1: the label \"Renamed\" applies at the token's next "
              "initialisation; it is \"KAVO TEST\" until then\n");
}

TEST_F(CliTest, ManPagesRenderAndCompletionKnowsTheVerbs) {
    for (const char *tool : {"kavokey", "kavotoken"}) {
        SCOPED_TRACE(tool);
        const Outcome page =
            RunShell(std::string("MANWIDTH=100 man -l ") + KAVO_MAN_DIR + "/" + tool + ".1");
        EXPECT_EQ(page.exitCode, 0) << page.err;
        EXPECT_NE(page.out.find("NAME"), std::string::npos);
        EXPECT_NE(page.out.find(tool), std::string::npos);
        EXPECT_NE(page.out.find("Exit status"), std::string::npos) << page.out;
    }
    const Outcome page =
        RunShell(std::string("MANWIDTH=100 man -l ") + KAVO_MAN_DIR + "/kavokey.1");
    EXPECT_NE(page.out.find("kavokey file-create [-l LABEL | -n N] [-p] NAME SIZE"),
              std::string::npos);
    const Outcome verbs = RunShell(std::string("bash -c \". ") + KAVO_COMPLETION_DIR +
                                   "/kavokey; COMP_WORDS=(kavokey file-r); COMP_CWORD=1; "
                                   "_kavokey; echo \\${COMPREPLY[*]}\"");
    EXPECT_EQ(verbs.out, "file-read\n") << verbs.err;
    const Outcome options = RunShell(std::string("bash -c \". ") + KAVO_COMPLETION_DIR +
                                     "/kavokey; COMP_WORDS=(kavokey encrypt --s); COMP_CWORD=2; "
                                     "_kavokey; echo \\${COMPREPLY[*]}\"");
    EXPECT_EQ(options.out, "--spec\n") << options.err;
    struct Case {
        const char *words;
        int current;
        const char *answer;
    };
    const Case tokenCases[] = {
        {"kavotoken help re", 2, "remove-slot remove"},
        {"kavotoken -d store add-slot 3 --d", 5, "--description"},
        {"kavotoken show --", 2, "--json --help"},
    };
    for (const Case &c : tokenCases) {
        SCOPED_TRACE(c.words);
        const Outcome o = RunShell(std::string("bash -c \". ") + KAVO_COMPLETION_DIR +
                                   "/kavotoken; COMP_WORDS=(" + c.words +
                                   "); COMP_CWORD=" + std::to_string(c.current) +
                                   "; _kavotoken; echo \\${COMPREPLY[*]}\"");
        EXPECT_EQ(o.out, std::string(c.answer) + "\n") << o.err;
    }
}

}  // namespace
}  // namespace clitest
