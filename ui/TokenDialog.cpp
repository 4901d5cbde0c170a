#include "ui/TokenDialog.h"

#include <exception>

int CTokenDialog::DoModal() {
    m_selectedSerial.clear();
    ui::PromptFactory *prompts = ui::GetPromptFactory();
    if (prompts == nullptr) return ui::kDialogFailed;
    try {
        std::unique_ptr<ui::TokenWindow> window = prompts->CreateTokenDialog(m_rows);
        if (window == nullptr) return ui::kDialogFailed;
        int rc = window->DoModal();
        if (rc == ui::kIdOk) m_selectedSerial = window->SelectedSerial();
        return rc;
    } catch (const std::exception &) {
        m_selectedSerial.clear();
        return ui::kDialogFailed;  // a prompt that fails counts as not shown
    }
}
