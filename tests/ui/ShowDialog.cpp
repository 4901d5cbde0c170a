// Shows one of the library's Win32 dialogs with texts given on the command
// line, for the pictures in docs/ (scripts/screenshots.sh):
//   windialog_show pin <label line>
//   windialog_show token <label>:<serial> ...
// Every text is given as the hex of its UTF-8 bytes, so that no code page
// stands between the shell and the window. Once the dialog is in front and
// has the keyboard focus, the program prints its window rectangle on the
// screen ("x y width height") and waits for the user (or xdotool) to close
// it. Exit code 0 for OK, 1 for cancel, 2 for a usage error or a dialog
// that could not be shown.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "ui/win32/PinDialog.h"
#include "ui/win32/TokenListWindow.h"

namespace {

// The bytes a hex text stands for; false for a text that is not hex.
bool FromHex(const char *hex, std::string *out) {
    out->clear();
    size_t n = std::strlen(hex);
    if (n % 2 != 0) return false;
    for (size_t i = 0; i < n; i += 2) {
        unsigned int byte = 0;
        if (std::sscanf(hex + i, "%2x", &byte) != 1) return false;
        out->push_back(static_cast<char>(byte));
    }
    return true;
}

// Prints the rectangle of the dialog with this title once it is the
// foreground window, then returns (bounded: about 15 seconds).
void ReportWhenShown(const wchar_t *title) {
    for (int i = 0; i < 300; ++i) {
        HWND dialog = FindWindowW(L"#32770", title);
        RECT rect = {};
        if (dialog != nullptr && IsWindowVisible(dialog) && GetForegroundWindow() == dialog &&
            GetWindowRect(dialog, &rect)) {
            std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left,
                        rect.bottom - rect.top);
            std::fflush(stdout);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int Usage() {
    std::fprintf(stderr,
                 "usage: windialog_show pin <hex label line>\n"
                 "       windialog_show token <hex label>:<hex serial> ...\n");
    return 2;
}

int Result(int rc) {
    if (rc == IDOK) return 0;
    if (rc == IDCANCEL) return 1;
    std::fprintf(stderr, "windialog_show: the dialog could not be shown\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return Usage();
    const std::string kind = argv[1];
    if (kind == "pin") {
        std::string label;
        if (argc != 3 || !FromHex(argv[2], &label)) return Usage();
        ui::win32::CPinDialog dialog(label.c_str());
        std::thread watch(ReportWhenShown, L"验证PIN码");
        int rc = dialog.DoModal();
        watch.join();
        return Result(rc);
    }
    if (kind == "token") {
        ui::TokenRows rows;
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            const size_t colon = arg.find(':');
            ui::TokenRow row;
            if (colon == std::string::npos || !FromHex(arg.substr(0, colon).c_str(), &row.label) ||
                !FromHex(arg.substr(colon + 1).c_str(), &row.serial))
                return Usage();
            rows.push_back(row);
        }
        ui::win32::CTokenListWindow dialog([rows] { return rows; });
        std::thread watch(ReportWhenShown, L"选择令牌设备");
        int rc = dialog.DoModal();
        watch.join();
        return Result(rc);
    }
    return Usage();
}
