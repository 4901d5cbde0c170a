// The kavotoken control command against the store of a running module.
#include <cstdio>

#include "tests/softtoken/ModuleFixture.h"
#include "tests/support/Os.h"

namespace kstest {
namespace {

// The command runs as a separate process on the directory of Store().Admin(), while the module
// behind f stays loaded in the test process. What a test reads through f after Run has therefore
// come to the module by way of the store, not through shared memory.
class ToolTest : public ModuleTest {
protected:
    void SetUp() override {
#ifdef _WIN32
        // The tool runs through the host's shell with a host path; the
        // Windows run covers the module, not the host command line.
        GTEST_SKIP() << "kavotoken command lines run on the native build";
#endif
        ModuleTest::SetUp();
    }
    // Runs kavotoken on the test store with the given standard input; the
    // exit code, and what it printed in out.
    int Run(const std::string &args, const std::string &input, std::string *out = nullptr) {
        // RunCommand can only read from a command, so the input goes through a file. With empty
        // input the tool meets the end of its input at once instead of waiting for a terminal.
        std::string in = Store().Dir() + "/tool-input";
        if (FILE *fp = std::fopen(in.c_str(), "wb")) {
            std::fwrite(input.data(), 1, input.size(), fp);
            std::fclose(fp);
        }
        // The quotes keep a path with blanks in one piece. args stays unquoted so that the shell
        // splits it, which is why a value with blanks brings its own quotes. Error text is sent to
        // the same output, so out holds both.
        std::string cmd = std::string("\"") + KST_TOOL_PATH + "\" --dir \"" +
                          Store().Admin().Dir() + "\" " + args + " < \"" + in + "\" 2>&1";
        return kavotest::RunCommand(cmd, out);
    }
};

TEST_F(ToolTest, InitialisedTokenTakesThePinsGivenOnInput) {
    ASSERT_EQ(Run("add-slot 0 --fixed --description \"Reader zero\"", ""), 0);
    ASSERT_EQ(Run("set 0 label=Tool serial=TOOL000000000000 hardware=2.0", ""), 0);
    ASSERT_EQ(Run("init 0 ToolToken", "87654321\n87654321\n4321\n4321\n"), 0);
    CK_SLOT_INFO si{};
    ASSERT_EQ(f->C_GetSlotInfo(0, &si), CKR_OK);
    EXPECT_FALSE(si.flags & CKF_REMOVABLE_DEVICE);
    CK_TOKEN_INFO ti = TokenInfo(0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ti.label), 9), "ToolToken");
    EXPECT_EQ(ti.hardwareVersion.major, 2);
    CK_SESSION_HANDLE s = Open(0);
    EXPECT_EQ(f->C_Login(s, CKU_USER, Pin("4321"), 4), CKR_OK);
    ASSERT_EQ(f->C_Logout(s), CKR_OK);
    EXPECT_EQ(f->C_Login(s, CKU_SO, Pin("87654321"), 8), CKR_OK);
    std::string shown;
    ASSERT_EQ(Run("show", "", &shown), 0);
    EXPECT_NE(shown.find("slot 0: fixed, token present"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("4321"), std::string::npos);
}

TEST_F(ToolTest, HotPlugIsSeenByTheRunningModule) {
    // Opened before the removal, to be tried again after the token has come back.
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(Run("remove 1", ""), 0);
    CK_ULONG n = 0;
    // With CK_TRUE just the slots that hold a token count, and the null list asks for their number
    // alone.
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(Run("insert 1", ""), 0);
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 1u);
    CK_SESSION_INFO info{};
    // Putting the token back does not revive the session: its handle stays invalid.
    EXPECT_EQ(f->C_GetSessionInfo(s, &info), CKR_SESSION_HANDLE_INVALID);
}

// One wrong command line with its input. The name ends up in the test's name, so it may hold
// letters, digits and underscores but no blanks.
struct BadUse {
    const char *name;
    const char *args;
    const char *input;
};

class ToolErrorTest : public ToolTest, public ::testing::WithParamInterface<BadUse> {};

TEST_P(ToolErrorTest, FailsAndChangesNothing) {
    std::string before, after;
    ASSERT_EQ(Run("show", "", &before), 0);
    // The listing is taken before and after the failing command, so a command that reports an
    // error but has already altered the listing fails the test too.
    EXPECT_NE(Run(GetParam().args, GetParam().input), 0);
    ASSERT_EQ(Run("show", "", &after), 0);
    EXPECT_EQ(before, after);
}

INSTANTIATE_TEST_SUITE_P(
    Misuse, ToolErrorTest,
    ::testing::Values(
        BadUse{"NoUserPin", "init 1 X", "87654321\n87654321\n"},
        BadUse{"ShortPin", "init 1 X", "87654321\n87654321\n12\n12\n"},
        // Each PIN once, as the command once took them:
        // the user PIN is no repeat of the SO PIN.
        BadUse{"PinsWithoutRepeats", "init 1 X", "87654321\n12345678\n"},
        BadUse{"RepeatDiffers", "init 1 X", "87654321\n87654321\n12345678\n12345679\n"},
        BadUse{"EmptyPin", "init 1 X", "\n\n12345678\n12345678\n"},
        BadUse{"LinesLeftOver", "init 1 X", "87654321\n87654321\n12345678\n12345678\nmore\n"},
        BadUse{"RetriesNegative", "set 1 retries=-3", ""},
        BadUse{"RetriesZero", "set 1 retries=0", ""},
        BadUse{"LabelTooLong", "init 1 ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456",
               "87654321\n87654321\n12345678\n12345678\n"},
        BadUse{"NoInput", "init 1 X", ""}, BadUse{"UnknownSlot", "remove 9", ""},
        BadUse{"DuplicateSlot", "add-slot 1", ""}, BadUse{"BadFigure", "set 1 colour=blue", ""},
        BadUse{"PinOnCommandLine", "init 1 X 12345678", ""}),
    [](const ::testing::TestParamInfo<BadUse> &i) { return i.param.name; });

}  // namespace
}  // namespace kstest
