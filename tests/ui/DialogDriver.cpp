#include "tests/ui/DialogDriver.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "tests/support/TestStore.h"

namespace uitest {

namespace {

using Clock = std::chrono::steady_clock;

std::string Narrow(const wchar_t *text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n) - 1);
    return out;
}

std::wstring Widen(const std::string &text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 1) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    out.resize(static_cast<size_t>(n) - 1);
    return out;
}

// Wine's own conversions between its drive paths and the Linux paths.
std::string UnixPath(const std::string &windowsPath) {
    using ToUnix = char *(CDECL *)(LPCWSTR);
    auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) return std::string();
    char *path = toUnix(Widen(windowsPath).c_str());
    if (path == nullptr) return std::string();
    std::string out(path);
    HeapFree(GetProcessHeap(), 0, path);
    return out;
}

std::wstring DosPath(const char *unixPath) {
    using ToDos = WCHAR *(CDECL *)(LPCSTR);
    auto toDos = reinterpret_cast<ToDos>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_dos_file_name")));
    if (toDos == nullptr) return std::wstring();
    WCHAR *path = toDos(unixPath);
    if (path == nullptr) return std::wstring();
    std::wstring out(path);
    HeapFree(GetProcessHeap(), 0, path);
    return out;
}

// One directory for the scripts of the whole test program.
const std::string &ScriptDir() {
    static const std::string dir = kavotest::MakeTempDir("kavo-ui");
    return dir;
}

bool Sleep50() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}

}  // namespace

std::string ShellQuote(const std::string &text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Wine starts a Linux program without handing back a process handle, so
// the script's end shows as its exit code written into a file.
int RunUnix(const std::string &script, int timeoutMs) {
    static std::atomic<int> serial{0};
    std::string base = ScriptDir() + "\\step-" + std::to_string(++serial);
    std::string unixBase = UnixPath(base);
    std::wstring shell = DosPath("/bin/sh");
    if (unixBase.empty() || shell.empty()) {
        ADD_FAILURE() << "not running under Wine: no Linux side to drive the display";
        return -1;
    }
    {
        std::ofstream file(base + ".sh", std::ios::binary);
        file << script << "\necho $? > " << ShellQuote(unixBase + ".tmp") << " && mv "
             << ShellQuote(unixBase + ".tmp") << " " << ShellQuote(unixBase + ".done") << "\n";
    }
    std::wstring command = L"sh \"" + Widen(unixBase + ".sh") + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(shell.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "cannot start the shell, error " << GetLastError();
        return -1;
    }
    if (process.hProcess) CloseHandle(process.hProcess);
    if (process.hThread) CloseHandle(process.hThread);
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end && Sleep50()) {
        std::ifstream done(base + ".done");
        int rc = -1;
        if (done >> rc) return rc;
    }
    ADD_FAILURE() << "script did not end in time:\n" << script;
    return -1;
}

// The dialog is ready for the user once it is the foreground window and
// one of its controls has the keyboard focus.
HWND WaitForDialog(const wchar_t *title, int timeoutMs) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        HWND dialog = FindWindowW(L"#32770", title);
        if (dialog == nullptr || !IsWindowVisible(dialog) || GetForegroundWindow() != dialog)
            continue;
        if (FocusedId(dialog) != 0) return dialog;
    } while (Clock::now() < end && Sleep50());
    return nullptr;
}

POINT Centre(const RECT &rect) {
    return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// The X server takes the motion and the button in the order sent, so the
// click lands where the pointer went. (Waiting for the motion with --sync
// would wait in vain when the pointer is already there.) Two clicks at one
// point within the double-click time would be a double click: a click at
// the point of the last one waits that time out first.
bool Click(POINT at, bool ctrl) {
    static POINT lastAt = {-1, -1};
    static Clock::time_point lastTime;
    const auto doubleClick = std::chrono::milliseconds(GetDoubleClickTime() + 100);
    if (at.x == lastAt.x && at.y == lastAt.y && Clock::now() < lastTime + doubleClick)
        std::this_thread::sleep_until(lastTime + doubleClick);
    lastAt = at;
    lastTime = Clock::now();
    std::ostringstream s;
    s << "xdotool mousemove " << at.x << " " << at.y;
    if (ctrl) s << " keydown Control_L";
    s << " click 1";
    if (ctrl) s << " keyup Control_L";
    return RunUnix(s.str()) == 0;
}

bool ClickControl(HWND dialog, int id) {
    RECT rect = {};
    if (!GetWindowRect(GetDlgItem(dialog, id), &rect)) return false;
    return Click(Centre(rect));
}

bool Type(const std::string &text) {
    return RunUnix("xdotool type --delay 2 " + ShellQuote(text)) == 0;
}

bool Press(const char *key) { return RunUnix(std::string("xdotool key ") + key) == 0; }

bool WaitFor(const std::function<bool()> &condition, int timeoutMs) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        if (condition()) return true;
    } while (Clock::now() < end && Sleep50());
    return false;
}

bool TypeInto(HWND edit, const std::string &text) {
    const int before = GetWindowTextLengthW(edit);
    const int wanted = before + static_cast<int>(Widen(text).size());
    if (!Type(text)) return false;
    return WaitFor([&] { return GetWindowTextLengthW(edit) == wanted; });
}

int FocusedId(HWND dialog) {
    GUITHREADINFO thread = {};
    thread.cbSize = sizeof(thread);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &thread) ||
        thread.hwndFocus == nullptr || GetParent(thread.hwndFocus) != dialog)
        return 0;
    return GetDlgCtrlID(thread.hwndFocus);
}

std::string FontFace(HWND dialog) {
    auto font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    LOGFONTW face = {};
    if (font == nullptr || GetObjectW(font, sizeof(face), &face) == 0) return std::string();
    return Narrow(face.lfFaceName);
}

std::string ControlText(HWND dialog, int id) {
    wchar_t text[256] = {};
    GetDlgItemTextW(dialog, id, text, static_cast<int>(std::size(text)));
    return Narrow(text);
}

std::vector<std::vector<std::string>> ListRows(HWND list) {
    std::vector<std::vector<std::string>> rows;
    int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) {
        std::vector<std::string> columns;
        for (int column = 0; column < 2; ++column) {
            wchar_t text[64] = {};
            LVITEMW item = {};
            item.iSubItem = column;
            item.pszText = text;
            item.cchTextMax = static_cast<int>(std::size(text));
            SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                         reinterpret_cast<LPARAM>(&item));
            columns.push_back(Narrow(text));
        }
        rows.push_back(columns);
    }
    return rows;
}

std::vector<int> SelectedRows(HWND list) {
    std::vector<int> rows;
    int row = -1;
    while ((row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(row),
                                                MAKELPARAM(LVNI_SELECTED, 0)))) >= 0)
        rows.push_back(row);
    return rows;
}

POINT RowPoint(HWND list, int row) {
    RECT rect = {};
    rect.left = LVIR_LABEL;
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&rect));
    POINT at = Centre(rect);
    ClientToScreen(list, &at);
    return at;
}

void Screenshot(HWND dialog, const char *name) {
    const char *dir = std::getenv("KAVO_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == 0) return;
    RECT rect = {};
    GetWindowRect(dialog, &rect);
    // Let the window finish painting before it is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ostringstream s;
    s << "import -window root -crop " << rect.right - rect.left << "x" << rect.bottom - rect.top
      << "+" << rect.left << "+" << rect.top << " +repage "
      << ShellQuote(std::string(dir) + "/" + name);
    EXPECT_EQ(RunUnix(s.str()), 0) << "screenshot " << name;
}

int WithDialog(std::function<int()> exportCall, const wchar_t *title,
               std::function<void(HWND)> drive) {
    std::future<int> result = std::async(std::launch::async, std::move(exportCall));
    HWND dialog = WaitForDialog(title);
    if (dialog == nullptr) {
        ADD_FAILURE() << "the dialog " << Narrow(title) << " did not appear";
    } else {
        drive(dialog);
    }
    if (result.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
        ADD_FAILURE() << "the dialog " << Narrow(title) << " is still open";
        if (dialog != nullptr) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Nothing else can end the export: end the program, which
            // fails the test, rather than hang.
            std::fflush(nullptr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }
    return result.get();
}

int RunBuildProgram(const char *program, const std::string &arguments) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self);
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + Widen(program);
    std::wstring command = L"\"" + path + L"\" " + Widen(arguments);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(path.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(code);
}

}  // namespace uitest
