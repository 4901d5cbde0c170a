#include "ui/win32/PinDialog.h"

#include <cstring>

#include "common/Secret.h"
#include "ui/win32/DialogResources.h"

namespace ui::win32 {

CPinDialog::CPinDialog(const char *labelText) : m_labelText(Widen(labelText ? labelText : "")) {}

CPinDialog::~CPinDialog() { common::Wipe(&m_pin[0], m_pin.size()); }

int CPinDialog::DoModal() { return Run(IDD_PIN_DIALOG); }

void CPinDialog::GetPin(char *buffer, int *length) {
    if (buffer == nullptr || length == nullptr || *length < 0) return;
    // A PIN longer than the capacity is not handed back at all.
    if (m_pin.size() > static_cast<size_t>(*length)) return;
    std::memcpy(buffer, m_pin.data(), m_pin.size());
    *length = static_cast<int>(m_pin.size());
}

void CPinDialog::OnInitDialog(HWND dialog) {
    // No owner window: the dialog puts itself in front of the caller.
    SetForegroundWindow(dialog);
    SetDlgItemTextW(dialog, IDC_LABEL_TEXT, m_labelText.c_str());
}

bool CPinDialog::OnCommand(HWND dialog, int id) {
    if (id == IDOK) {
        TakePin(dialog);
        EndDialog(dialog, IDOK);
        return true;
    }
    if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return true;
    }
    return false;
}

// The edit's whole text, with no limit and no check; the wide copy and the
// edit's own text are wiped once the PIN is taken.
void CPinDialog::TakePin(HWND dialog) {
    HWND edit = GetDlgItem(dialog, IDC_PIN_EDIT);
    int n = GetWindowTextLengthW(edit);
    common::Wipe(&m_pin[0], m_pin.size());
    m_pin.clear();
    if (n <= 0) return;
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(edit, &text[0], n + 1);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (bytes > 1) {
        m_pin.assign(static_cast<size_t>(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &m_pin[0], bytes, nullptr, nullptr);
        m_pin.resize(static_cast<size_t>(bytes) - 1);  // shrinking keeps the buffer
    }
    common::Wipe(&text[0], text.size() * sizeof(wchar_t));
    SetWindowTextW(edit, L"");
}

}  // namespace ui::win32
