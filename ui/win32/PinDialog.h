// The PIN dialog (template 1008): the label line, a password edit for the
// user PIN, a login button that is the default (Enter) and a cancel button
// (Escape). The PIN typed is kept as UTF-8 until it is read once and wiped
// when the dialog object goes.
#pragma once

#include <string>

#include "ui/Prompt.h"
#include "ui/win32/DialogSupport.h"

namespace ui::win32 {

class CPinDialog : public PinDialog, private ModalDialog {
public:
    // labelText: the line shown above the edit ("设备卷标 <label>"), UTF-8.
    explicit CPinDialog(const char *labelText);
    ~CPinDialog() override;
    CPinDialog(const CPinDialog &) = delete;
    CPinDialog &operator=(const CPinDialog &) = delete;

    int DoModal() override;
    void GetPin(char *buffer, int *length) override;

private:
    void OnInitDialog(HWND dialog) override;
    bool OnCommand(HWND dialog, int id) override;
    void TakePin(HWND dialog);

    std::wstring m_labelText;
    std::string m_pin;  // UTF-8; empty until the login button
};

}  // namespace ui::win32
