// kavokey on a desktop: the library's own PIN and token dialogs ask when a
// verb needs a login or a token choice. Each case runs the real command on
// an X server of the test's own (Xvfb, never the user's display) and acts
// on the dialog with xdotool. Skipped where Xvfb, xdotool or the prompt
// program are missing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/LibraryCopy.h"
#include "tests/tools/CliFixture.h"

namespace clitest {
namespace {

// An Xvfb server on a free display number, stopped with the object.
class XServer {
public:
    XServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            // Its notes on the display numbers it tried are of no use here.
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                   "-nolisten", "tcp", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes its display number once it accepts clients.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (m_pid > 0 && poll(&p, 1, 10000) == 1) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        close(fds[0]);
        if (!number.empty()) m_display = ":" + number;
    }
    ~XServer() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // ":N", or empty when the server did not start.
    const std::string &Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

bool OnPath(const char *program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

const char kPinTitle[] = "验证PIN码";
const char kTokenTitle[] = "选择令牌设备";

class DesktopTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
        if (access((kavotest::BinDir() + "/kavokey-prompt").c_str(), X_OK) != 0)
            GTEST_SKIP() << "the prompt program was not built (no GTK 3)";
        m_server = std::make_unique<XServer>();
        ASSERT_FALSE(m_server->Display().empty()) << "Xvfb did not start";
    }

    // "kavokey ARGS" on the test's display, with ACTIONS done in the
    // dialog titled title.
    Outcome WithDialog(const char *title, const std::string &actions, const std::string &args,
                       const std::string &input = "") {
        return RunShell("DISPLAY=" + m_server->Display() + " " + KAVO_DRIVE_DIALOG + " \"" + title +
                            "\" \"" + actions + "\" kavokey " + args,
                        input);
    }

    std::unique_ptr<XServer> m_server;
};

TEST_F(DesktopTest, ThePinDialogAsksWhenAVerbNeedsALogin) {
    const std::string pin = kavotest::kUserPin;
    struct Case {
        const char *what;
        std::string actions;
        int exitCode;
        std::vector<std::string> err;  // standard error, line by line
    };
    const Case cases[] = {
        {"the PIN typed", "type:" + pin + " key:Return", 0, {}},
        {"a wrong PIN",
         "type:wrong-pin key:Return",
         1,
         {"kavokey file-create: warning: wrong user PIN; the token counts the failed tries against "
          "its limit",
          "kavokey file-create: creating file 'secret' failed: wrong user PIN (0x000000A0, "
          "CKR_PIN_INCORRECT)"}},
        {"Escape",
         "key:Escape",
         1,
         {"kavokey file-create: creating file 'secret' failed: the PIN dialog was cancelled or "
          "could not be shown; run kavokey login -- file-create secret 4 --private "
          "(0x30000004, LAYER_ERR_CANCELLED)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = WithDialog(kPinTitle, c.actions, "file-create secret 4 --private");
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        EXPECT_EQ(Lines(o.err), c.err);
        if (c.exitCode == 0) {
            EXPECT_EQ(o.out, "created private file 'secret' of 4 bytes\n");
        }
    }
}

TEST_F(DesktopTest, TheTokenDialogAsksOnceWhenSeveralTokensArePresent) {
    kavotest::TestToken second;
    second.slot = 2;
    second.label = "TWO";
    m_store.Add(second);
    // The choice is asked for the login; the verbs after it work on the
    // same token without asking again (a second dialog would keep the
    // command from ending). Space selects the row, Enter confirms it.
    const Outcome chosen = WithDialog(kTokenTitle, "key:shift+Tab key:space key:Return",
                                      "login --stdin -- file-create picked 4 --private -- files",
                                      std::string(kavotest::kUserPin) + "\n");
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
    EXPECT_NE(chosen.out.find("private         4  picked\n"), std::string::npos) << chosen.out;
    const Outcome cancelled = WithDialog(kTokenTitle, "key:Escape", "params");
    EXPECT_EQ(cancelled.exitCode, 1);
    EXPECT_EQ(cancelled.err,
              "kavokey params: opening the token failed: the token dialog was cancelled or could "
              "not be shown; name one with --label or --index (kavokey cards lists them) "
              "(0x30000004, LAYER_ERR_CANCELLED)\n");
}

}  // namespace
}  // namespace clitest
