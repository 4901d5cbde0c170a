#include "ui/win32/DialogSupport.h"

#include <commctrl.h>

#include "ui/Prompt.h"

namespace ui::win32 {

namespace {
// Any address inside this module names it.
const char g_anchor = 0;

// An unowned modal dialog opens in the middle of the work area of the
// monitor it is on (the primary one, for a window made at the origin), as
// users expect of a dialog no window owns; never with its caption off the
// work area.
void CentreOnWorkArea(HWND dialog) {
    RECT window = {};
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    if (!GetWindowRect(dialog, &window) ||
        !GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTOPRIMARY), &monitor))
        return;
    const RECT &work = monitor.rcWork;
    const LONG width = window.right - window.left, height = window.bottom - window.top;
    LONG x = work.left + (work.right - work.left - width) / 2;
    LONG y = work.top + (work.bottom - work.top - height) / 2;
    if (x < work.left) x = work.left;
    if (y < work.top) y = work.top;
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
}  // namespace

HMODULE ResourceModule() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&g_anchor), &module))
        return nullptr;
    return module;
}

void InitControls() {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
}

std::wstring Widen(const std::string &utf8) {
    if (utf8.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring text(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &text[0], n);
    return text;
}

std::string Narrow(const wchar_t *text) {
    if (text == nullptr || text[0] == 0) return std::string();
    // The count includes the terminator, which the string does not keep.
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

int ModalDialog::Run(int templateId) {
    HMODULE module = ResourceModule();
    if (module == nullptr) return kDialogFailed;
    InitControls();
    // No owner: the dialog is a top-level window of its own, which also
    // lets the broadcast slot notice reach it.
    INT_PTR rc = DialogBoxParamW(module, MAKEINTRESOURCEW(templateId), nullptr, &Procedure,
                                 reinterpret_cast<LPARAM>(this));
    if (rc == IDOK || rc == IDCANCEL) return static_cast<int>(rc);
    return kDialogFailed;
}

INT_PTR CALLBACK ModalDialog::Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        if (message == WM_INITDIALOG) {
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            CentreOnWorkArea(dialog);
            reinterpret_cast<ModalDialog *>(lParam)->OnInitDialog(dialog);
            return TRUE;  // the focus goes to the first tab stop
        }
        auto *self = reinterpret_cast<ModalDialog *>(GetWindowLongPtrW(dialog, DWLP_USER));
        if (self == nullptr) return FALSE;
        if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED)
            return self->OnCommand(dialog, LOWORD(wParam)) ? TRUE : FALSE;
        if (self->OnMessage(dialog, message)) {
            SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
            return TRUE;
        }
    } catch (...) {
        // Nothing may leave a window procedure: the dialog ends as one
        // that could not be shown, which the callers treat as a cancel.
        EndDialog(dialog, kDialogFailed);
        return TRUE;
    }
    return FALSE;
}

}  // namespace ui::win32
