// The token selection window (template 1005): a report-style list of the
// tokens, label and serial number, with several rows selectable; OK hands
// back the serial text of the first selected row. The rows come from the
// row source, asked again whenever the "SLOTMESSAGE" notice arrives.
#pragma once

#include <string>

#include "ui/Prompt.h"
#include "ui/win32/DialogSupport.h"

namespace ui::win32 {

class CTokenListWindow : public TokenWindow, private ModalDialog {
public:
    explicit CTokenListWindow(TokenRowSource rows) : m_rows(std::move(rows)) {}

    int DoModal() override;
    std::string SelectedSerial() const override { return m_selectedSerial; }

private:
    void OnInitDialog(HWND dialog) override;
    bool OnCommand(HWND dialog, int id) override;
    bool OnMessage(HWND dialog, UINT message) override;
    void SetUpList(HWND list);
    void FillList(HWND list);
    void TakeSelection(HWND list);

    TokenRowSource m_rows;
    std::string m_selectedSerial;
};

}  // namespace ui::win32
