// The manager's Win32 window as a user meets it, driven from another
// process by window messages as assistive tools do: the token list against
// the store, hot plug, a PIN change after which the old PIN fails, and a
// locked PIN shown as locked.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kavokey_mp.h"
#include "manager/win32/Resource.h"
#include "platform/SlotMessage.h"
#include "tests/support/TestStore.h"

namespace {

const char *const kFirst = "MGRWIN0000000001";
const char *const kSecond = "MGRWIN0000000002";

std::string Narrow(const std::wstring &w) {
    if (w.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr,
                        nullptr);
    return out;
}

bool WaitFor(const std::function<bool()> &done, int seconds = 15) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

class WinWindowTest : public ::testing::Test {
protected:
    WinWindowTest()
        : m_store(
              {kavotest::TestToken{1, "ALPHA", kFirst}, kavotest::TestToken{2, "BETA", kSecond}}) {}

    void SetUp() override {
        // The manager beside this program, started with its environment
        // (the store's directory).
        char self[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string exe(self);
        exe = exe.substr(0, exe.find_last_of("\\/") + 1) + "kavokey-manager.exe";
        STARTUPINFOA si{};
        si.cb = sizeof si;
        std::string command = "\"" + exe + "\"";
        ASSERT_TRUE(CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &si, &m_process))
            << exe;
        ASSERT_TRUE(WaitFor(
            [this] {
                m_window = FindWindowW(nullptr, L"Kavokey Token Manager");
                return m_window != nullptr;
            },
            30))
            << "no manager window";
        ASSERT_TRUE(WaitFor([this] { return Rows(IDC_TOKENS).size() == 2; })) << Status();
    }

    void TearDown() override {
        if (m_window != nullptr) PostMessageW(m_window, WM_CLOSE, 0, 0);
        if (m_process.hProcess != nullptr) {
            if (WaitForSingleObject(m_process.hProcess, 10000) != WAIT_OBJECT_0)
                TerminateProcess(m_process.hProcess, 1);
            CloseHandle(m_process.hProcess);
            CloseHandle(m_process.hThread);
        }
    }

    std::vector<std::string> Rows(int id) const {
        HWND box = GetDlgItem(m_window, id);
        std::vector<std::string> rows;
        const LRESULT count = SendMessageW(box, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            const LRESULT len = SendMessageW(box, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
            if (len < 0) continue;
            std::wstring text(static_cast<size_t>(len) + 1, L'\0');
            SendMessageW(box, LB_GETTEXT, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(&text[0]));
            text.resize(static_cast<size_t>(len));
            rows.push_back(Narrow(text));
        }
        return rows;
    }

    std::string Text(int id) const {
        wchar_t text[2048] = {};
        GetDlgItemTextW(m_window, id, text, 2048);
        return Narrow(text);
    }
    std::string Status() const { return Text(IDC_STATUS); }

    void Choose(const char *serial) {
        const std::vector<std::string> rows = Rows(IDC_TOKENS);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].find(serial) == std::string::npos) continue;
            SendDlgItemMessageW(m_window, IDC_TOKENS, LB_SETCURSEL, i, 0);
            // As the list box tells its dialog when the user picks a row.
            SendMessageW(m_window, WM_COMMAND, MAKEWPARAM(IDC_TOKENS, LBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(GetDlgItem(m_window, IDC_TOKENS)));
            ASSERT_TRUE(WaitFor([&] {
                return Text(IDC_DETAILS).find(std::string("Serial number: ") + serial) !=
                       std::string::npos;
            }));
            return;
        }
        FAIL() << "no row for " << serial;
    }

    void Press(int id) {
        PostMessageW(m_window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(m_window, id)));
    }

    bool StatusHas(const std::string &words) {
        return WaitFor([&] { return Status().find(words) != std::string::npos; });
    }

    void ChangePin(const char *oldPin, const char *newPin) {
        SetDlgItemTextA(m_window, IDC_OLD_PIN, oldPin);
        SetDlgItemTextA(m_window, IDC_NEW_PIN, newPin);
        SetDlgItemTextA(m_window, IDC_AGAIN_PIN, newPin);
        Press(IDC_APPLY);
    }

    kavotest::TestStore m_store;
    PROCESS_INFORMATION m_process{};
    HWND m_window = nullptr;
};

TEST_F(WinWindowTest, ListsTheTokensOfTheStoreWithTheirDetails) {
    std::vector<std::string> rows = Rows(IDC_TOKENS);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{std::string("ALPHA (") + kFirst + ")",
                                              std::string("BETA (") + kSecond + ")"}));
    Choose(kSecond);
    EXPECT_NE(Text(IDC_DETAILS).find("Label: BETA"), std::string::npos) << Text(IDC_DETAILS);
    EXPECT_NE(Text(IDC_DETAILS).find("User PIN: in order"), std::string::npos);
    EXPECT_EQ(Status(), "2 token(s) present");
}

TEST_F(WinWindowTest, FollowsTokensTakenOutAndPutBack) {
    m_store.SetPresent(2, false);
    platform::SendSlotMessage();  // as kavotoken remove announces it
    ASSERT_TRUE(WaitFor([this] { return Rows(IDC_TOKENS).size() == 1; })) << Status();
    EXPECT_NE(Rows(IDC_TOKENS)[0].find(kFirst), std::string::npos);
    m_store.SetPresent(2, true);
    platform::SendSlotMessage();
    EXPECT_TRUE(WaitFor([this] { return Rows(IDC_TOKENS).size() == 2; })) << Status();
}

TEST_F(WinWindowTest, ChangedPinWorksAndTheOldOneThenFails) {
    Choose(kFirst);
    ChangePin(kavotest::kUserPin, "975310");
    ASSERT_TRUE(StatusHas("changing the user PIN: done")) << Status();
    // The fields keep nothing once used.
    for (int id : {IDC_OLD_PIN, IDC_NEW_PIN, IDC_AGAIN_PIN}) EXPECT_EQ(Text(id), "");
    ChangePin(kavotest::kUserPin, "111111");
    EXPECT_TRUE(StatusHas("CKR_PIN_INCORRECT")) << Status();
}

TEST_F(WinWindowTest, LockedPinShowsAsLocked) {
    Choose(kFirst);
    // Wrong PINs given in another window (this process) until the token locks.
    for (int i = 0; i < 10; ++i) {
        ChangePin("000000", "123456");
        if (!StatusHas("failed")) break;
        if (Status().find("LOCKED") != std::string::npos) break;
        SetDlgItemTextA(m_window, IDC_STATUS, "");
    }
    Press(IDC_REFRESH);
    EXPECT_TRUE(WaitFor([this] {
        return Text(IDC_DETAILS).find("User PIN: locked") != std::string::npos;
    })) << Text(IDC_DETAILS);
    Choose(kSecond);
    EXPECT_NE(Text(IDC_DETAILS).find("User PIN: in order"), std::string::npos);
}

}  // namespace
