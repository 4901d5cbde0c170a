// The PIN dialog and the token selection dialog as the user meets them:
// real windows of the prompt program under a virtual X server, typed into
// with xdotool, while the test's main thread waits in the export. What the
// export returned and what the module was asked (its call log) show the
// outcome; the prompt program's traces show what the windows listed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kavokey_mp.h"
#include "tests/support/Os.h"
#include "tests/support/SoftTokenControl.h"
#include "tests/support/TestStore.h"
#include "tests/support/TraceCapture.h"
#include "tests/ui/XServer.h"
#include "token/SlotEntry.h"

using kavotest::SoftTokenControl;
using kavotest::TestStore;
using kavotest::TestToken;
using kavotest::TraceCapture;
using uitest::FocusWindow;
using uitest::Xdo;

namespace {

const char kPinTitle[] = "验证PIN码";
const char kTokenTitle[] = "选择令牌设备";

TestToken Token(CK_SLOT_ID slot, const std::string &label) {
    TestToken t;
    t.slot = slot;
    t.label = label;
    return t;
}

// What the user does in the window titled title while the export waits,
// run beside it. However the acts go, the window does not outlive them: one
// still open a few seconds later is closed by killing its program (a
// failure of the test, not a hang).
class User {
public:
    User(const char *title, std::function<void(const std::string &window)> acts)
        : m_thread([title, acts = std::move(acts)] {
              std::string window = FocusWindow(title);
              if (window.empty()) {
                  ADD_FAILURE() << "no window " << title << " appeared";
                  return;
              }
              acts(window);
              if (!uitest::WaitUntilGone(window)) {
                  ADD_FAILURE() << "the window " << title << " stayed open";
                  Xdo("windowkill " + window);
              }
          }) {}
    ~User() { m_thread.join(); }

private:
    std::thread m_thread;
};

// Types the text, then presses the keys (xdotool's type takes every word
// after it as text, so the two are separate runs).
void TypeThenPress(const std::string &text, const std::string &keys) {
    if (!text.empty()) Xdo("type --delay 2 '" + text + "'");
    if (!keys.empty()) Xdo("key " + keys);
}

// Only the traces of this process's own prompt programs count: any other
// prompt program of the user sends on the same channel.
bool OurPrompt(const TraceCapture::Trace &t) { return t.parent == kavotest::CurrentPid(); }

// The rows the prompt program listed, each fill as "label|serial" items.
std::vector<std::vector<std::string>> ListedRows(TraceCapture &traces) {
    const std::string prefix = "kavokey-prompt: token rows:";
    std::vector<std::vector<std::string>> fills;
    for (const auto &t : traces.All()) {
        if (!OurPrompt(t) || t.text.compare(0, prefix.size(), prefix) != 0) continue;
        std::vector<std::string> rows;
        for (size_t open = t.text.find('['); open != std::string::npos;
             open = t.text.find('[', open + 1)) {
            rows.push_back(t.text.substr(open + 1, t.text.find(']', open) - open - 1));
        }
        fills.push_back(rows);
    }
    return fills;
}

bool Traced(TraceCapture &traces, const std::string &text) {
    for (const auto &t : traces.All())
        if (OurPrompt(t) && t.text == text) return true;
    return false;
}

// The traces a prompt program started by the process caller sent, in order.
std::vector<std::string> PromptTraces(TraceCapture &traces, unsigned long caller) {
    std::vector<std::string> out;
    for (const auto &t : traces.All())
        if (t.parent == caller && t.text.compare(0, 15, "kavokey-prompt:") == 0)
            out.push_back(t.text);
    return out;
}

// The pid of the prompt program that caller started, once it has traced
// its dialog (up to ten seconds); 0 when none did.
unsigned long PromptOf(TraceCapture &traces, unsigned long caller) {
    for (int i = 0; i < 200; ++i) {
        for (const auto &t : traces.All()) {
            if (t.parent == caller && (t.text.compare(0, 27, "kavokey-prompt: PIN dialog:") == 0 ||
                                       t.text.compare(0, 27, "kavokey-prompt: token rows:") == 0))
                return t.pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// A process that has ended: gone, or a zombie nobody reaped yet.
bool Ended(unsigned long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Children of this process that run the prompt program: killed, so that a
// prompt that never shows its window cannot keep the export waiting.
void KillOurPrompts() {
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return;
    while (dirent *e = readdir(proc)) {
        const unsigned long pid = std::strtoul(e->d_name, nullptr, 10);
        if (pid == 0 || kavotest::ParentPid(pid) != kavotest::CurrentPid()) continue;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "kavokey-prompt")
            kill(static_cast<pid_t>(pid), SIGKILL);
    }
    closedir(proc);
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_x.Running()) GTEST_SKIP() << m_x.Why();
    }

    // First: the prompt programs and the trace capture of the case meet
    // nobody else's traces.
    kavotest::PrivateRuntimeDir m_runtime;
    uitest::XServer m_x;
};

// A card of the only token, with nobody logged in.
CardHandle OpenOnly() {
    CardHandle card = nullptr;
    EXPECT_EQ(OpenCard(&card), KEY_OK);
    return card;
}

// The export that needs a login: a private file's creation.
int NeedsLogin(CardHandle card) { return KavoKeyCreateFile(card, "f", 1, 4, FILE_TYPE_PRIVATE); }

}  // namespace

TEST_F(DialogTest, PinDialogAnswers) {
    const std::string longPin(128, '7');
    const std::string pin = kavotest::kUserPin;
    const struct {
        const char *name;
        std::string userPin;  // the token's user PIN
        std::string typed;    // what the user types in the dialog
        const char *keys;     // then the keys pressed
        int rc;
        unsigned long logins;
    } cases[] = {
        {"Enter is the login button", pin, pin, "Return", KEY_OK, 1},
        {"the login button's mnemonic", pin, pin, "alt+l", KEY_OK, 1},
        {"Escape cancels", pin, "99", "Escape", LAYER_ERR_CANCELLED, 0},
        {"the cancel button", pin, "99", "alt+c", LAYER_ERR_CANCELLED, 0},
        {"a 128-character PIN is handed back whole", longPin, longPin, "Return", KEY_OK, 1},
        // Not handed back: the login is tried with 128 zero bytes, so the
        // PIN's first 128 characters do not log in either.
        {"a 129-character PIN is not handed back", longPin, longPin + "7", "Return",
         CKR_PIN_INCORRECT, 1},
        {"an empty PIN is handed back empty", pin, "", "Return", CKR_PIN_INCORRECT, 1},
    };
    // One store for every case: the module reads it once per process.
    TestStore store({Token(1, "ABC")});
    CardHandle card = OpenOnly();
    ASSERT_NE(card, nullptr);
    std::string current = pin;
    int files = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.userPin != current) {
            ASSERT_EQ(ChangePIN(card, PIN_TYPE_USER,
                                reinterpret_cast<const unsigned char *>(current.data()),
                                static_cast<int>(current.size()),
                                reinterpret_cast<const unsigned char *>(c.userPin.data()),
                                static_cast<int>(c.userPin.size())),
                      KEY_OK);
            current = c.userPin;
        }
        ResetPIN(card);  // nobody logged in when the case starts
        SoftTokenControl control;
        control.ResetRecord();
        const std::string file = "f" + std::to_string(++files);
        int rc;
        {
            User user(kPinTitle, [&](const std::string &) { TypeThenPress(c.typed, c.keys); });
            rc = KavoKeyCreateFile(card, file.c_str(), file.size(), 4, FILE_TYPE_PRIVATE);
        }
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(control.CallCount("C_Login"), c.logins);
        EXPECT_EQ(IsUserPINVerified(card), c.rc == KEY_OK ? KEY_OK : KEY_ERR_NOT_LOGIN);
    }
    std::free(card);
}

TEST_F(DialogTest, PinDialogShowsTheTrimmedLabel) {
    TestStore store({Token(1, "ABC")});
    TraceCapture traces(true);
    CardHandle card = OpenOnly();
    {
        User user(kPinTitle, [](const std::string &) { Xdo("key Escape"); });
        EXPECT_EQ(NeedsLogin(card), LAYER_ERR_CANCELLED);
    }
    EXPECT_TRUE(Traced(traces, "kavokey-prompt: PIN dialog: 设备卷标 ABC"));
    std::free(card);
}

TEST_F(DialogTest, PromptThatCannotBeShownIsACancel) {
    TestStore store({Token(1, "ABC")});
    CardHandle card = OpenOnly();
    SoftTokenControl control;
    control.ResetRecord();
    // Killed while it is open: the export ends at once, without a login.
    {
        User user(kPinTitle, [](const std::string &window) {
            kill(std::atoi(Xdo("getwindowpid " + window).c_str()), SIGKILL);
        });
        EXPECT_EQ(NeedsLogin(card), LAYER_ERR_CANCELLED);
    }
    // No display to show it on.
    std::string display = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    EXPECT_EQ(NeedsLogin(card), LAYER_ERR_CANCELLED);
    // A display that is not there: the program says so in a trace.
    {
        TraceCapture traces(true);
        setenv("DISPLAY", ":9999", 1);
        EXPECT_EQ(NeedsLogin(card), LAYER_ERR_CANCELLED);
        bool said = false;
        for (const std::string &t : PromptTraces(traces, kavotest::CurrentPid()))
            said = said || t.find("cannot open the display") != std::string::npos;
        EXPECT_TRUE(said) << "no trace says why the dialog could not be shown";
    }
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(control.CallCount("C_Login"), 0u);
    std::free(card);
}

TEST_F(DialogTest, TokenDialogChoices) {
    // Rows in slot-list order: TWO (found last) first, then ONE. The list
    // is the third stop of the tab order, its cursor on the first row; Home
    // and End move the cursor and select the row they move to.
    const struct {
        const char *name;
        const char *keys;
        int rc;
        CK_SLOT_ID slot;
    } cases[] = {
        {"a row and Enter", "key Tab Tab End Return", KEY_OK, 1},
        {"a row and the OK button", "key Tab Tab End Home Tab Return", KEY_OK, 2},
        {"two rows take the first", "key Tab Tab End Home shift+Down Tab Return", KEY_OK, 2},
        {"OK with no row selected", "key Return", LAYER_ERR_CANCELLED, 0},
        {"Escape", "key Tab Tab End Escape", LAYER_ERR_CANCELLED, 0},
        {"the cancel button", "key Tab Tab End Tab Tab space", LAYER_ERR_CANCELLED, 0},
        // Space selects the row under the cursor (Control and an arrow move
        // the cursor alone) and leaves the dialog open, as on Windows.
        {"Space selects, OK confirms", "key Tab Tab Home ctrl+Down space Tab Return", KEY_OK, 1},
        {"Space does not confirm", "key Tab Tab End Home space Escape", LAYER_ERR_CANCELLED, 0},
    };
    TestStore store({Token(1, "ONE"), Token(2, "TWO")});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CardHandle card = reinterpret_cast<CardHandle>(&store);
        int rc;
        {
            User user(kTokenTitle, [&](const std::string &) { Xdo(c.keys); });
            rc = OpenCard(&card);
        }
        EXPECT_EQ(rc, c.rc);
        if (c.rc != KEY_OK) {
            EXPECT_EQ(card, nullptr);
            continue;
        }
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(reinterpret_cast<const SlotEntry *>(card)->slotId, c.slot);
        std::free(card);
    }
}

TEST_F(DialogTest, TokenRowsShowTrimmedLabelsAndWholeSerials) {
    TestToken a = Token(1, "A" + std::string(31, ' '));
    a.serial = "SER1            ";
    TestToken full = Token(2, std::string(32, 'L'));
    full.serial = "SER2000000000002";
    TestStore store({a, full});
    TraceCapture traces(true);
    CardHandle card = nullptr;
    {
        User user(kTokenTitle, [](const std::string &) { Xdo("key Escape"); });
        EXPECT_EQ(OpenCard(&card), LAYER_ERR_CANCELLED);
    }
    auto fills = ListedRows(traces);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0], (std::vector<std::string>{std::string(32, 'L') + "|SER2000000000002",
                                                  "A|SER1            "}));
}

TEST_F(DialogTest, TokensSharingASerialOpenTheFirstInTheList) {
    TestToken one = Token(1, "ONE"), two = Token(2, "TWO");
    one.serial = two.serial = "SAME000000000001";
    TestStore store({one, two});
    for (const char *keys : {"key Tab Tab End Home Return", "key Tab Tab End Return"}) {
        SCOPED_TRACE(keys);
        CardHandle card = nullptr;
        {
            User user(kTokenTitle, [&](const std::string &) { Xdo(keys); });
            ASSERT_EQ(OpenCard(&card), KEY_OK);
        }
        EXPECT_EQ(reinterpret_cast<const SlotEntry *>(card)->slotId, 2u);
        std::free(card);
    }
}

TEST_F(DialogTest, SlotMessageRefillsTheOpenDialog) {
    TestStore store({Token(1, "ONE"), Token(2, "TWO"), Token(3, "THREE")});
    TraceCapture traces(true);
    CardHandle card = nullptr;
    // The store reaches the program through the environment the store set.
    const std::string kavotoken = std::string(KAVOTOKEN_PROGRAM) + " ";
    {
        User user(kTokenTitle, [&](const std::string &) {
            // A row selected before the change is no longer selected after.
            Xdo("key Tab Tab End");
            EXPECT_EQ(std::system((kavotoken + "remove 3").c_str()), 0);
            for (int i = 0; i < 100 && ListedRows(traces).size() < 2; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Xdo("key Return");
        });
        EXPECT_EQ(OpenCard(&card), LAYER_ERR_CANCELLED);
    }
    // The first fill, then at least one refill (a notice may come more
    // than once) from the slot list without the removed token.
    auto fills = ListedRows(traces);
    ASSERT_GE(fills.size(), 2u);
    EXPECT_EQ(fills.front().size(), 3u);
    ASSERT_EQ(fills.back().size(), 2u);
    EXPECT_EQ(fills.back()[0].substr(0, 4), "TWO|");
    EXPECT_EQ(fills.back()[1].substr(0, 4), "ONE|");
}

// GTK uses Wayland when only a Wayland display is there: the program
// starts its dialog (it traces the label once GTK has opened the display),
// and killing it is a cancellation as on X11. No xdotool on Wayland.
TEST(WaylandTest, PinDialogOpensOnAWaylandDisplay) {
    // Before the display: the compositor's socket goes there too.
    kavotest::PrivateRuntimeDir runtime;
    uitest::WaylandServer wayland;
    if (!wayland.Running()) GTEST_SKIP() << wayland.Why();
    TestStore store({Token(1, "ABC")});
    TraceCapture traces(true);
    CardHandle card = OpenOnly();
    const std::string label = "kavokey-prompt: PIN dialog: 设备卷标 ABC";
    std::thread user([&] {
        for (int i = 0; i < 200; ++i) {
            for (const auto &t : traces.All()) {
                if (OurPrompt(t) && t.text == label) {
                    kill(static_cast<pid_t>(t.pid), SIGKILL);
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the PIN dialog did not start on the Wayland display";
    });
    EXPECT_EQ(NeedsLogin(card), LAYER_ERR_CANCELLED);
    user.join();
    std::free(card);
}

// ---- The caller goes away -------------------------------------------------

namespace {

enum class Server { X11, Wayland };

// The caller is a child process that opens the dialog through the library
// as an application would; it is ended (SIGKILL, or SIGTERM, whose default
// ends it just as well) while the window is open. Within a second its
// prompt program has ended and its window is gone: nothing is left to take
// a PIN for nobody.
void CallerEndsWithDialogOpen(Server display) {
    const struct {
        const char *dialog;
        const char *title;
        int signal;
    } cases[] = {
        {"PIN dialog, SIGKILL", kPinTitle, SIGKILL},
        {"PIN dialog, SIGTERM", kPinTitle, SIGTERM},
        {"token dialog, SIGKILL", kTokenTitle, SIGKILL},
        {"token dialog, SIGTERM", kTokenTitle, SIGTERM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dialog);
        const bool pin = c.title == kPinTitle;
        TestStore store =
            pin ? TestStore({Token(1, "ABC")}) : TestStore({Token(1, "ONE"), Token(2, "TWO")});
        // The child forks before the capture's thread starts; it waits
        // until the capture listens.
        kavotest::ChildProcess caller(
            [pin] {
                CardHandle card = nullptr;
                int rc = OpenCard(&card);
                if (pin && rc == KEY_OK) rc = NeedsLogin(card);
                return rc == LAYER_ERR_CANCELLED ? 0 : 1;
            },
            true);
        ASSERT_TRUE(caller.Started());
        TraceCapture traces(true);
        caller.Release();
        std::string window;
        if (display == Server::X11) {
            window = Xdo("search --sync --onlyvisible --name '^" + std::string(c.title) + "$'");
            window = window.substr(0, window.find('\n'));
            ASSERT_FALSE(window.empty()) << "no window appeared";
        }
        const unsigned long prompt = PromptOf(traces, caller.Pid());
        ASSERT_NE(prompt, 0u) << "the prompt program did not start its dialog";
        kill(static_cast<pid_t>(caller.Pid()), c.signal);
        caller.Wait();
        bool ended = false, closed = display == Server::Wayland;
        for (int i = 0; i < 20 && !(ended && closed); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ended = Ended(prompt);
            closed = closed || !uitest::WindowExists(window);
        }
        EXPECT_TRUE(ended) << "the prompt program outlives its caller by more than a second";
        EXPECT_TRUE(closed) << "the window outlives its caller by more than a second";
        if (!ended) kill(static_cast<pid_t>(prompt), SIGKILL);
    }
}

}  // namespace

TEST_F(DialogTest, PromptEndsWithItsCaller) { CallerEndsWithDialogOpen(Server::X11); }

TEST(WaylandTest, PromptEndsWithItsCaller) {
    kavotest::PrivateRuntimeDir runtime;
    uitest::WaylandServer wayland;
    if (!wayland.Running()) GTEST_SKIP() << wayland.Why();
    CallerEndsWithDialogOpen(Server::Wayland);
}

// ---- The prompt's own diagnostics ------------------------------------------

// On a display with no seat (weston's headless compositor has no input
// devices) GTK complains about the missing keyboard and pointer. Those
// complaints are the prompt program's: they arrive as its traces, and the
// caller's standard error stays the caller's own.
TEST(WaylandTest, PromptDiagnosticsAreTracesNotTheCallersOutput) {
    kavotest::PrivateRuntimeDir runtime;
    uitest::WaylandServer wayland;
    if (!wayland.Running()) GTEST_SKIP() << wayland.Why();
    TestStore store({Token(1, "ABC")});
    const std::string errors = store.Dir() + "/caller-stderr";
    kavotest::ChildProcess caller(
        [&errors] {
            const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, 2) < 0) return 2;
            CardHandle card = nullptr;
            if (OpenCard(&card) != KEY_OK) return 3;
            return NeedsLogin(card) == LAYER_ERR_CANCELLED ? 0 : 1;
        },
        true);
    ASSERT_TRUE(caller.Started());
    TraceCapture traces(true);
    caller.Release();
    const unsigned long prompt = PromptOf(traces, caller.Pid());
    ASSERT_NE(prompt, 0u) << "the PIN dialog did not start";
    bool warned = false;
    for (int i = 0; i < 100 && !warned; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const std::string &t : PromptTraces(traces, caller.Pid()))
            warned = warned || t.find("Gdk-CRITICAL") != std::string::npos;
    }
    kill(static_cast<pid_t>(prompt), SIGKILL);
    EXPECT_EQ(caller.Wait(), 0);
    EXPECT_TRUE(warned) << "no trace of GTK's complaint about the missing seat";
    std::ifstream file(errors);
    std::stringstream written;
    written << file.rdbuf();
    EXPECT_EQ(written.str(), "") << "the prompt wrote into the caller's standard error";
}

// ---- The accessibility bus --------------------------------------------------

namespace {

// A socket at path that takes connections into its queue and never answers
// them, as a bus that hangs does.
class SilentBus {
public:
    explicit SilentBus(const std::string &path) : m_path(path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && (bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
                          listen(m_fd, 64) != 0)) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~SilentBus() {
        if (m_fd >= 0) close(m_fd);
        unlink(m_path.c_str());
    }
    bool Listening() const { return m_fd >= 0; }

private:
    std::string m_path;
    int m_fd = -1;
};

// A socket file whose server has gone: bound, never listened on.
void DeadSocket(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(fd);
}

// A session bus with the accessibility bus launcher on it, as a desktop
// session starts them: the launcher starts the accessibility bus and
// leaves its address on the root window.
class LiveAccessibilityBus {
public:
    static constexpr const char *kLauncher = "/usr/libexec/at-spi-bus-launcher";

    LiveAccessibilityBus() {
        std::string out;
        if (kavotest::RunCommand("dbus-daemon --session --fork --print-address=1 --print-pid=1",
                                 &out) != 0)
            return;
        std::istringstream lines(out);
        std::getline(lines, m_address);
        lines >> m_sessionPid;
        if (m_address.empty() || m_sessionPid <= 0) return;
        kavotest::SetEnv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str());
        m_launcher = fork();
        if (m_launcher == 0) {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execl(kLauncher, kLauncher, "--launch-immediately", static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && uitest::RootProperty("AT_SPI_BUS").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~LiveAccessibilityBus() {
        if (m_launcher > 0) {
            kill(m_launcher, SIGTERM);  // it ends the accessibility bus it started
            waitpid(m_launcher, nullptr, 0);
        }
        if (m_sessionPid > 0) kill(m_sessionPid, SIGTERM);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        uitest::RemoveRootProperty("AT_SPI_BUS");
    }
    bool Running() const { return !uitest::RootProperty("AT_SPI_BUS").empty(); }

private:
    std::string m_address;
    pid_t m_sessionPid = -1;
    pid_t m_launcher = -1;
};

bool Installed(const char *command) {
    return std::system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

// Whatever the accessibility bus is up to, every token dialog under one X
// server shows its window; where the bus is of no use the prompt says why
// in a trace and runs without the accessibility bridge, and where it works
// the bridge is left on. Four dialogs a state, as a user opening cards one
// after another meets them.
TEST(AccessibilityTest, TokenDialogsAppearWhateverTheAccessibilityBusDoes) {
    kavotest::PrivateRuntimeDir runtime;
    // The root window keeps the properties the case leaves there.
    uitest::XServer x(true);
    if (!x.Running()) GTEST_SKIP() << x.Why();
    if (access(LiveAccessibilityBus::kLauncher, X_OK) != 0 || !Installed("dbus-daemon"))
        GTEST_SKIP() << "at-spi2-core and dbus-daemon are needed (Debian at-spi2-core)";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("AT_SPI_BUS_ADDRESS");
    unsetenv("NO_AT_BRIDGE");
    const std::string dir = kavotest::MakeTempDir("kavo-a11y");
    enum class Bus { None, Missing, Dead, Silent, SilentSession, Live };
    const struct {
        const char *name;
        Bus bus;
        const char *why;  // in the trace that turns the bridge off; null: left on
    } cases[] = {
        {"no session bus, no accessibility bus", Bus::None, "no session bus"},
        {"the root window names a socket that is not there", Bus::Missing, "cannot be reached"},
        {"the root window names a socket nobody serves", Bus::Dead, "cannot be reached"},
        {"the root window names a bus that does not answer", Bus::Silent, "does not answer"},
        {"a session bus that does not answer", Bus::SilentSession, "does not answer"},
        {"a live accessibility bus", Bus::Live, nullptr},
    };
    TestStore store({Token(1, "ONE"), Token(2, "TWO")});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string socketPath = dir + "/bus";
        std::unique_ptr<SilentBus> silent;
        std::unique_ptr<LiveAccessibilityBus> live;
        switch (c.bus) {
            case Bus::None:
                break;
            case Bus::Dead:
                DeadSocket(socketPath);
                [[fallthrough]];
            case Bus::Missing:
                uitest::SetRootProperty("AT_SPI_BUS", "unix:path=" + socketPath);
                break;
            case Bus::Silent:
                silent = std::make_unique<SilentBus>(socketPath);
                ASSERT_TRUE(silent->Listening());
                uitest::SetRootProperty("AT_SPI_BUS", "unix:path=" + socketPath + ",guid=0123");
                break;
            case Bus::SilentSession:
                silent = std::make_unique<SilentBus>(socketPath);
                ASSERT_TRUE(silent->Listening());
                kavotest::SetEnv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath).c_str());
                break;
            case Bus::Live:
                live = std::make_unique<LiveAccessibilityBus>();
                ASSERT_TRUE(live->Running()) << "the accessibility bus launcher did not start";
                break;
        }
        TraceCapture traces(true);
        for (int run = 1; run <= 4; ++run) {
            SCOPED_TRACE("dialog " + std::to_string(run));
            CardHandle card = nullptr;
            std::thread user([&] {
                std::string window = FocusWindow(kTokenTitle);
                if (window.empty()) {
                    ADD_FAILURE() << "no window appeared";
                    KillOurPrompts();
                    return;
                }
                Xdo("key Escape");
                if (!uitest::WaitUntilGone(window)) KillOurPrompts();
            });
            EXPECT_EQ(OpenCard(&card), LAYER_ERR_CANCELLED);
            user.join();
        }
        size_t off = 0;
        for (const auto &t : traces.All()) {
            if (!OurPrompt(t) || t.text.compare(0, 34, "kavokey-prompt: accessibility off:") != 0)
                continue;
            ++off;
            if (c.why != nullptr) {
                EXPECT_NE(t.text.find(c.why), std::string::npos) << t.text;
            }
        }
        EXPECT_EQ(off, c.why != nullptr ? 4u : 0u) << "traces saying the bridge is off";
        uitest::RemoveRootProperty("AT_SPI_BUS");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unlink(socketPath.c_str());
    }
    kavotest::RemoveTree(dir);
}

// ---- Space and a double click select -----------------------------------------

// As in the Windows list, a double click on a row selects it and leaves
// the dialog open; Enter then confirms the row. The rows' place is found by
// double-clicking down the list until the prompt traces the second row
// selected; the dialog stays open through every one of those clicks.
TEST_F(DialogTest, DoubleClickOnARowOnlySelectsIt) {
    TestStore store({Token(1, "ONE"), Token(2, "TWO")});
    TraceCapture traces(true);
    CardHandle card = nullptr;
    int rc;
    {
        User user(kTokenTitle, [&](const std::string &window) {
            std::string geometry = Xdo("getwindowgeometry --shell " + window);
            int x = 0, y = 0, width = 0, height = 0;
            std::istringstream lines(geometry);
            for (std::string line; std::getline(lines, line);) {
                std::sscanf(line.c_str(), "X=%d", &x);
                std::sscanf(line.c_str(), "Y=%d", &y);
                std::sscanf(line.c_str(), "WIDTH=%d", &width);
                std::sscanf(line.c_str(), "HEIGHT=%d", &height);
            }
            // Steps wider than the double-click distance, and a pause
            // between double clicks, so that no two of them count as one.
            bool second = false;
            for (int at = y + 30; at < y + height - 40 && !second; at += 8) {
                Xdo("mousemove " + std::to_string(x + width / 4) + " " + std::to_string(at) +
                    " click --repeat 2 --delay 60 1");
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                ASSERT_TRUE(uitest::WindowExists(window))
                    << "a double click " << at - y << " pixels below the window's top closed it";
                second = Traced(traces, "kavokey-prompt: token rows selected: 1");
            }
            ASSERT_TRUE(second) << "no double click selected the second row";
            Xdo("key Return");
        });
        rc = OpenCard(&card);
    }
    ASSERT_EQ(rc, KEY_OK);
    // The rows list TWO (slot 2) first: the second row is ONE, slot 1.
    EXPECT_EQ(reinterpret_cast<const SlotEntry *>(card)->slotId, 1u);
    std::free(card);
}
