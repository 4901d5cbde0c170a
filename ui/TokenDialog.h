// The token selection dialog: shows the rows it is given, asks for them
// again whenever the set of tokens may have changed, and hands back the
// serial number of the row the user confirmed. Which slot that serial
// number names is the token layer's business, not the dialog's.
#pragma once

#include <string>

#include "ui/Prompt.h"

class CTokenDialog {
public:
    explicit CTokenDialog(ui::TokenRowSource rows) : m_rows(std::move(rows)) {}

    // Shows the prompt's token window and waits for the user: IDOK,
    // IDCANCEL, or kDialogFailed when no window can be shown.
    int DoModal();
    // After IDOK: the serial column's text of the chosen row; empty when
    // none was chosen.
    const std::string &GetSelectedSerial() const { return m_selectedSerial; }

private:
    ui::TokenRowSource m_rows;
    std::string m_selectedSerial;
};
