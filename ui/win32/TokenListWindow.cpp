#include "ui/win32/TokenListWindow.h"

#include <commctrl.h>

#include "platform/SlotMessage.h"
#include "ui/win32/DialogResources.h"

namespace ui::win32 {

namespace {
constexpr int kSerialTextChars = 32;  // column text buffer, terminator included
constexpr size_t kSerialTextMax = kSerialTextChars - 1;

void InsertColumn(HWND list, int index, const wchar_t *heading, int width) {
    LVCOLUMNW column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_CENTER;
    column.cx = width;
    column.pszText = const_cast<wchar_t *>(heading);
    column.iSubItem = index;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&column));
}
}  // namespace

int CTokenListWindow::DoModal() {
    m_selectedSerial.clear();
    return Run(IDD_TOKEN_DIALOG);
}

void CTokenListWindow::OnInitDialog(HWND dialog) {
    HWND list = GetDlgItem(dialog, IDC_TOKEN_LIST);
    SetUpList(list);
    FillList(list);
    // No owner window: the dialog puts itself in front of the caller.
    SetForegroundWindow(dialog);
}

// Full-row selection without check boxes, the row icon as the small-icon
// list, and two centred columns that share the client width.
void CTokenListWindow::SetUpList(HWND list) {
    DWORD style = static_cast<DWORD>(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    style = (style & ~static_cast<DWORD>(LVS_EX_CHECKBOXES)) | LVS_EX_FULLROWSELECT;
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style));

    // The list view owns the image list from here on and destroys it with
    // itself (it is not created with LVS_SHAREIMAGELISTS).
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR8 | ILC_MASK, 8, 1);
    if (images != nullptr) {
        HICON icon = LoadIconW(ResourceModule(), MAKEINTRESOURCEW(IDI_TOKEN_ICON));
        if (icon != nullptr) ImageList_ReplaceIcon(images, -1, icon);
        SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
    }

    RECT client = {};
    GetClientRect(list, &client);
    int half = (client.right - client.left) / 2;
    InsertColumn(list, 0, L"设备名称", half);
    InsertColumn(list, 1, L"设备序列号", half);
}

// The rows as the source gives them, in its order; no row selected.
void CTokenListWindow::FillList(HWND list) {
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    TokenRows rows = m_rows ? m_rows() : TokenRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        std::wstring label = Widen(rows[i].label);
        LVITEMW item = {};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = static_cast<int>(i);
        item.iImage = 0;
        item.pszText = &label[0];
        int at = static_cast<int>(
            SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        if (at < 0) continue;
        std::wstring serial = Widen(rows[i].serial);
        LVITEMW sub = {};
        sub.iSubItem = 1;
        sub.pszText = &serial[0];
        SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(at),
                     reinterpret_cast<LPARAM>(&sub));
    }
}

// The serial column's text of the first selected row (the lowest
// position), at most 31 characters; empty when no row is selected.
void CTokenListWindow::TakeSelection(HWND list) {
    m_selectedSerial.clear();
    int row = static_cast<int>(
        SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_SELECTED, 0)));
    if (row < 0) return;
    wchar_t text[kSerialTextChars] = {};
    LVITEMW item = {};
    item.iSubItem = 1;
    item.pszText = text;
    item.cchTextMax = kSerialTextChars;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    text[kSerialTextChars - 1] = 0;
    m_selectedSerial = Narrow(text);
    if (m_selectedSerial.size() > kSerialTextMax) m_selectedSerial.resize(kSerialTextMax);
}

bool CTokenListWindow::OnCommand(HWND dialog, int id) {
    if (id == IDOK) {
        TakeSelection(GetDlgItem(dialog, IDC_TOKEN_LIST));
        EndDialog(dialog, IDOK);
        return true;
    }
    if (id == IDCANCEL) {
        m_selectedSerial.clear();
        EndDialog(dialog, IDCANCEL);
        return true;
    }
    return false;
}

// "SLOTMESSAGE": the set of tokens may have changed; the rows are listed
// anew and the selection is gone.
bool CTokenListWindow::OnMessage(HWND dialog, UINT message) {
    UINT slotMessage = platform::SlotMessageId();
    if (slotMessage == 0 || message != slotMessage) return false;
    FillList(GetDlgItem(dialog, IDC_TOKEN_LIST));
    return true;
}

}  // namespace ui::win32
