// The PIN dialog and the token selection dialog as the user meets them:
// real windows of the prompt program under a virtual X server, typed into
// with xdotool, while the test's main thread waits in the export. What the
// export returned and what the module was asked (its call log) show the
// outcome; the prompt program's traces show what the windows listed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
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

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_x.Running()) GTEST_SKIP() << m_x.Why();
    }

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
