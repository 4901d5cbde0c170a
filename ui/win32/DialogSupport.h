// What both Win32 dialogs share: the module that holds their templates and
// icons, text conversion between the library's UTF-8 and the windows' UTF-16,
// and the window procedure frame that keeps exceptions inside it.
#pragma once

#include <windows.h>

#include <string>

namespace ui::win32 {

// The module these dialogs were linked into: the library's DLL, or a
// program that links the dialog code statically together with the
// resource script.
HMODULE ResourceModule();

// Common controls (the list view) registered for this process.
void InitControls();

std::wstring Widen(const std::string &utf8);
std::string Narrow(const wchar_t *text);

// Base of a modal dialog run from a template: the window procedure finds
// the object again through DWLP_USER; the dialog opens centred on the work
// area; an exception thrown while handling a message ends the dialog as
// failed rather than leaving the procedure.
class ModalDialog {
public:
    virtual ~ModalDialog() = default;

protected:
    // IDOK, IDCANCEL, or kDialogFailed when the window cannot be made (no
    // display, template missing) or its handling failed.
    int Run(int templateId);
    virtual void OnInitDialog(HWND dialog) = 0;
    // A command (button) handled; false passes it to the dialog manager.
    virtual bool OnCommand(HWND dialog, int id) = 0;
    // Any other message handled; false passes it on.
    virtual bool OnMessage(HWND dialog, UINT message) { return false; }

private:
    static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace ui::win32
