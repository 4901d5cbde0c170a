// The PIN dialog and the token selection dialog as real windows: each test
// calls the exports as an application does, finds the dialog by its title,
// acts on it with keys and clicks from the X side, and checks what the
// export returned and what the token module was asked.
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "kavokey_mp.h"
#include "tests/support/SoftTokenControl.h"
#include "tests/support/TestStore.h"
#include "tests/ui/DialogDriver.h"
#include "token/SlotEntry.h"

namespace {

using kavotest::TestToken;
using uitest::WithDialog;

const wchar_t *const kPinTitle = L"验证PIN码";
const wchar_t *const kTokenTitle = L"选择令牌设备";
constexpr int kCancelled = LAYER_ERR_CANCELLED;

TestToken Token(CK_SLOT_ID slot, const std::string &label, const std::string &serial,
                bool present = true) {
    TestToken t;
    t.slot = slot;
    t.label = label;
    t.serial = serial;
    t.present = present;
    return t;
}

bool HaveDisplay() {
    const char *display = std::getenv("DISPLAY");
    return display != nullptr && *display != 0;
}

const unsigned char *Bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

class DialogTest : public ::testing::Test {
public:
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "needs an X display (the Wine display stage)";
    }
};

// ---- PIN dialog ------------------------------------------------------------

// One token "ABC"; each case sets the user PIN, runs an export that needs a
// login, and acts on the PIN dialog.
class PinDialogTest : public DialogTest {
public:
    PinDialogTest() : m_store({Token(1, "ABC", "PINTOKEN00000001")}) {}

    void SetUp() override {
        DialogTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(OpenCard(&m_card), KEY_OK);  // one token: no selection dialog
        m_control = std::make_unique<kavotest::SoftTokenControl>();
        ASSERT_TRUE(m_control->Available());
        m_control->ResetRecord();
    }
    ~PinDialogTest() override { std::free(m_card); }

    // An export that passes the login guard: a new private data file made.
    int CreateFile() {
        std::string name = "ui-file-" + std::to_string(++m_files);
        return KavoKeyCreateFile(m_card, name.c_str(), name.size(), 16, FILE_TYPE_PRIVATE);
    }

    kavotest::TestStore m_store;
    std::unique_ptr<kavotest::SoftTokenControl> m_control;
    CardHandle m_card = nullptr;
    int m_files = 0;
};

TEST_F(PinDialogTest, ShowsTheLabelAndEnterLogsIn) {
    std::string label;
    int rc =
        WithDialog([this] { return CreateFile(); }, kPinTitle,
                   [&](HWND dialog) {
                       label = uitest::ControlText(dialog, 1003);
                       // The focus is on the PIN edit when the dialog opens.
                       ASSERT_TRUE(uitest::TypeInto(GetDlgItem(dialog, 1002), kavotest::kUserPin));
                       ASSERT_TRUE(uitest::Press("Return"));
                   });
    EXPECT_EQ(rc, KEY_OK);
    EXPECT_EQ(label, "设备卷标 ABC");
    EXPECT_EQ(m_control->CallCount("C_Login"), 1u);
}

// The window as the user meets it: no owner and no close box, the font of
// the template, the focus in the PIN edit, which hides what is typed, and
// Tab going from the edit to the login button, the cancel button and back.
TEST_F(PinDialogTest, OpensWithTheFocusInThePasswordEdit) {
    int rc = WithDialog(
        [this] { return CreateFile(); }, kPinTitle,
        [&](HWND dialog) {
            const LONG style = GetWindowLongW(dialog, GWL_STYLE);
            EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
            EXPECT_EQ(style & WS_SYSMENU, 0) << "a system menu brings a close box";
            EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr);
            EXPECT_EQ(uitest::FontFace(dialog), "MS Shell Dlg");
            EXPECT_NE(GetWindowLongW(GetDlgItem(dialog, 1002), GWL_STYLE) & ES_PASSWORD, 0);
            EXPECT_EQ(uitest::FocusedId(dialog), 1002);
            for (int next : {IDOK, IDCANCEL, 1002}) {
                ASSERT_TRUE(uitest::Press("Tab"));
                EXPECT_TRUE(uitest::WaitFor([&] { return uitest::FocusedId(dialog) == next; }))
                    << "Tab should move the focus to " << next << ", it is on "
                    << uitest::FocusedId(dialog);
            }
            ASSERT_TRUE(uitest::Press("Escape"));
        });
    EXPECT_EQ(rc, kCancelled);
    EXPECT_EQ(m_control->CallCount("C_Login"), 0u);
}

// What the user does, what the export gives and whether a login was made.
// The token's user PIN is set first; a PIN that is not handed back leaves
// the login with the untouched buffer of 128 zero bytes.
TEST_F(PinDialogTest, WhatTheUserDoesIsWhatTheLoginGets) {
    enum class Act { Enter, LoginButton, Escape, CancelButton };
    struct Case {
        const char *what;
        std::string userPin;
        std::string typed;
        Act act;
        int result;
        unsigned long logins;
    };
    const std::string zeros(128, '\0');
    const std::string p128(128, 'p');
    const std::string p129(129, 'p');
    const int incorrect = static_cast<int>(CKR_PIN_INCORRECT);
    const Case cases[] = {
        {"login button", "135792", "135792", Act::LoginButton, KEY_OK, 1},
        {"Escape", "135792", "135792", Act::Escape, kCancelled, 0},
        {"cancel button", "135792", "135792", Act::CancelButton, kCancelled, 0},
        {"128 characters", p128, p128, Act::Enter, KEY_OK, 1},
        {"129 characters: not handed back, login with 128 zero bytes", zeros, p129, Act::Enter,
         KEY_OK, 1},
        {"129 characters: its first 128 are not used", p128, p129, Act::Enter, incorrect, 1},
        {"empty: handed back with length 0", zeros, "", Act::Enter, incorrect, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(UnLock(m_card, Bytes(kavotest::kSoPin), 8, Bytes(c.userPin),
                         static_cast<int>(c.userPin.size())),
                  KEY_OK);
        m_control->ResetRecord();
        int rc =
            WithDialog([this] { return CreateFile(); }, kPinTitle,
                       [&](HWND dialog) {
                           if (!c.typed.empty()) {
                               ASSERT_TRUE(uitest::TypeInto(GetDlgItem(dialog, 1002), c.typed));
                           }
                           switch (c.act) {
                               case Act::Enter:
                                   ASSERT_TRUE(uitest::Press("Return"));
                                   break;
                               case Act::LoginButton:
                                   ASSERT_TRUE(uitest::ClickControl(dialog, IDOK));
                                   break;
                               case Act::Escape:
                                   ASSERT_TRUE(uitest::Press("Escape"));
                                   break;
                               case Act::CancelButton:
                                   ASSERT_TRUE(uitest::ClickControl(dialog, IDCANCEL));
                                   break;
                           }
                       });
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(m_control->CallCount("C_Login"), c.logins);
        // Logged out again for the next case (no login: nothing to undo).
        ResetPIN(m_card);
    }
}

// A label that fills the line: the label line keeps its place and size in
// the template and shows the label's start, one line that never wraps (a
// wrapping line one text high showed only "设备卷标" for a label of one long
// word), cut with an ellipsis.
class LongLabelTest : public DialogTest {
public:
    static constexpr const char *kLabel = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    LongLabelTest() : m_store({Token(1, kLabel, "LONGLABEL0000001")}) {}
    ~LongLabelTest() override { std::free(m_card); }
    kavotest::TestStore m_store;
    CardHandle m_card = nullptr;
};

// Where the control draws ink: the rightmost column of its client area that
// holds a pixel other than its background (the colour of most pixels); -1
// for none. The control paints itself into a bitmap of our own.
int RightmostInk(HWND control) {
    RECT client = {};
    GetClientRect(control, &client);
    const int width = client.right, height = client.bottom;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    int rightmost = -1;
    if (dc != nullptr && bitmap != nullptr && bits != nullptr) {
        HGDIOBJ old = SelectObject(dc, bitmap);
        SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc),
                     PRF_CLIENT | PRF_ERASEBKGND);
        GdiFlush();
        const auto *pixels = static_cast<const DWORD *>(bits);
        std::map<DWORD, int> counts;
        for (int i = 0; i < width * height; ++i) ++counts[pixels[i] & 0xFFFFFF];
        DWORD background = 0;
        int most = -1;
        for (const auto &entry : counts) {
            if (entry.second > most) {
                most = entry.second;
                background = entry.first;
            }
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if ((pixels[y * width + x] & 0xFFFFFF) != background && x > rightmost)
                    rightmost = x;
            }
        }
        SelectObject(dc, old);
    }
    if (bitmap != nullptr) DeleteObject(bitmap);
    if (dc != nullptr) DeleteDC(dc);
    return rightmost;
}

TEST_F(LongLabelTest, TheLabelLineShowsTheLabelsStartOnOneLine) {
    ASSERT_EQ(OpenCard(&m_card), KEY_OK);
    const char name[] = "long-label";
    int rc = WithDialog(
        [&] { return KavoKeyCreateFile(m_card, name, sizeof(name) - 1, 16, FILE_TYPE_PRIVATE); },
        kPinTitle,
        [&](HWND dialog) {
            HWND line = GetDlgItem(dialog, 1003);
            EXPECT_EQ(uitest::ControlText(dialog, 1003), std::string("设备卷标 ") + kLabel)
                << "the control keeps the whole label";
            // The template's rectangle: 51, 13, 116 x 8 dialog units.
            RECT expected = {51, 13, 51 + 116, 13 + 8};
            MapDialogRect(dialog, &expected);
            RECT placed = {};
            GetWindowRect(line, &placed);
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&placed), 2);
            EXPECT_EQ(placed.left, expected.left);
            EXPECT_EQ(placed.top, expected.top);
            EXPECT_EQ(placed.right, expected.right);
            EXPECT_EQ(placed.bottom, expected.bottom);
            const LONG style = GetWindowLongW(line, GWL_STYLE);
            EXPECT_EQ(style & SS_TYPEMASK, SS_LEFTNOWORDWRAP) << "a line that does not wrap";
            EXPECT_NE(style & SS_ENDELLIPSIS, 0) << "a line cut with an ellipsis";
            // The label's letters run to the line's end: "设备卷标" alone
            // would leave most of it empty.
            const int width = placed.right - placed.left;
            EXPECT_GT(RightmostInk(line), width * 3 / 4)
                << "the line shows little more than its first word";
            ASSERT_TRUE(uitest::Press("Escape"));
        });
    EXPECT_EQ(rc, kCancelled);
}

// ---- Token selection dialog ------------------------------------------------

class TokenDialogTest : public DialogTest {
public:
    // The slot that a card handle is on.
    static CK_SLOT_ID SlotOf(CardHandle card) {
        return card ? reinterpret_cast<SlotEntry *>(card)->slotId : 0;
    }
    // Waits until the clicks have made exactly these rows the selection.
    static ::testing::AssertionResult Selected(HWND list, const std::vector<int> &rows) {
        if (uitest::WaitFor([&] { return uitest::SelectedRows(list) == rows; }))
            return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << "selected rows:";
        for (int row : uitest::SelectedRows(list)) failure << " " << row;
        return failure;
    }
    // Opens a card while drive acts on the selection dialog.
    int Open(CardHandle *card, std::function<void(HWND dialog, HWND list)> drive) {
        return WithDialog([card] { return OpenCard(card); }, kTokenTitle,
                          [&](HWND dialog) { drive(dialog, GetDlgItem(dialog, 1000)); });
    }
};

// Labels without their trailing blanks (a label of "A" and 31 blanks shows
// as "A", one of 32 characters whole); serial numbers exactly as the token
// reports them, blanks kept.
class TwoTokensTest : public TokenDialogTest {
public:
    TwoTokensTest()
        : m_store({Token(1, "A" + std::string(31, ' '), "SERIAL0000000001"),
                   Token(2, "0123456789ABCDEF0123456789ABCDEF", "S2")}) {}
    kavotest::TestStore m_store;

    // The slot whose token a row shows, by its serial number.
    static CK_SLOT_ID SlotOfSerial(const std::string &serial) {
        if (serial == "SERIAL0000000001") return 1;
        if (serial == "S2              ") return 2;
        return 0;
    }
};

TEST_F(TwoTokensTest, ListsTheTokensAndOpensTheRowClicked) {
    std::vector<std::vector<std::string>> rows;
    CardHandle card = nullptr;
    int rc = Open(&card, [&](HWND dialog, HWND list) {
        rows = uitest::ListRows(list);
        EXPECT_TRUE(uitest::SelectedRows(list).empty()) << "no row is selected at opening";
        ASSERT_EQ(rows.size(), 2u);
        ASSERT_TRUE(uitest::Click(uitest::RowPoint(list, 1)));
        ASSERT_TRUE(Selected(list, {1}));
        ASSERT_TRUE(uitest::ClickControl(dialog, IDOK));
    });
    ASSERT_EQ(rc, KEY_OK);
    ASSERT_EQ(rows.size(), 2u);
    const std::vector<std::string> one = {"A", "SERIAL0000000001"};
    const std::vector<std::string> two = {"0123456789ABCDEF0123456789ABCDEF", "S2              "};
    EXPECT_TRUE((rows[0] == one && rows[1] == two) || (rows[0] == two && rows[1] == one))
        << "rows: " << rows[0][0] << "|" << rows[0][1] << ", " << rows[1][0] << "|" << rows[1][1];
    EXPECT_EQ(SlotOf(card), SlotOfSerial(rows[1][1]));
    std::free(card);
}

// The window as the user meets it: no owner and no close box, the focus on
// OK; a report list with full-row selection, no check boxes and several
// rows selectable; two centred columns of half the client width; the row
// icon from a 16x16 small-icon list of one image.
TEST_F(TwoTokensTest, ListIsTwoCentredColumnsWithTheRowIcon) {
    CardHandle card = reinterpret_cast<CardHandle>(&card);
    int rc = Open(&card, [&](HWND dialog, HWND list) {
        EXPECT_EQ(GetWindowLongW(dialog, GWL_STYLE) & WS_SYSMENU, 0);
        EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr);
        EXPECT_EQ(uitest::FontFace(dialog), "MS Shell Dlg");
        EXPECT_EQ(uitest::FocusedId(dialog), IDOK);

        const LONG style = GetWindowLongW(list, GWL_STYLE);
        EXPECT_EQ(style & LVS_TYPEMASK, LVS_REPORT);
        EXPECT_EQ(style & LVS_SINGLESEL, 0) << "several rows may be selected";
        const auto extended = static_cast<DWORD>(ListView_GetExtendedListViewStyle(list));
        EXPECT_NE(extended & LVS_EX_FULLROWSELECT, 0u);
        EXPECT_EQ(extended & LVS_EX_CHECKBOXES, 0u);

        RECT client = {};
        GetClientRect(list, &client);
        const wchar_t *const headings[] = {L"设备名称", L"设备序列号"};
        for (int index = 0; index < 2; ++index) {
            SCOPED_TRACE("column " + std::to_string(index));
            wchar_t heading[32] = {};
            LVCOLUMNW column = {};
            column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
            column.pszText = heading;
            column.cchTextMax = static_cast<int>(std::size(heading));
            ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(index),
                                     reinterpret_cast<LPARAM>(&column)));
            EXPECT_EQ(std::wstring(heading), headings[index]);
            EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_CENTER);
            EXPECT_EQ(column.cx, (client.right - client.left) / 2);
        }
        LVCOLUMNW extra = {};
        extra.mask = LVCF_WIDTH;
        EXPECT_FALSE(SendMessageW(list, LVM_GETCOLUMNW, 2, reinterpret_cast<LPARAM>(&extra)))
            << "two columns only";

        HIMAGELIST images = ListView_GetImageList(list, LVSIL_SMALL);
        ASSERT_NE(images, nullptr);
        EXPECT_EQ(ImageList_GetImageCount(images), 1);
        int cx = 0, cy = 0;
        ImageList_GetIconSize(images, &cx, &cy);
        EXPECT_EQ(cx, 16);
        EXPECT_EQ(cy, 16);
        for (int row = 0; row < ListView_GetItemCount(list); ++row) {
            LVITEMW item = {};
            item.mask = LVIF_IMAGE;
            item.iItem = row;
            ASSERT_TRUE(SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
            EXPECT_EQ(item.iImage, 0) << "row " << row;
        }
        ASSERT_TRUE(uitest::Press("Escape"));
    });
    EXPECT_EQ(rc, kCancelled);
    EXPECT_EQ(card, nullptr);
}

TEST_F(TwoTokensTest, TwoRowsSelectedOpenTheFirst) {
    std::string firstSerial;
    CardHandle card = nullptr;
    int rc = Open(&card, [&](HWND dialog, HWND list) {
        // Clicked in the other order: the lower position still counts.
        ASSERT_TRUE(uitest::Click(uitest::RowPoint(list, 1)));
        ASSERT_TRUE(Selected(list, {1}));
        ASSERT_TRUE(uitest::Click(uitest::RowPoint(list, 0), true));
        ASSERT_TRUE(Selected(list, {0, 1}));
        firstSerial = uitest::ListRows(list).at(0).at(1);
        ASSERT_TRUE(uitest::ClickControl(dialog, IDOK));
    });
    ASSERT_EQ(rc, KEY_OK);
    EXPECT_EQ(SlotOf(card), SlotOfSerial(firstSerial));
    std::free(card);
}

// Every way out that chooses no token is a cancellation, with no handle.
TEST_F(TwoTokensTest, NoRowChosenIsACancellation) {
    enum class Act { OkWithoutRow, Escape, CancelButton, CancelAfterClickingRow };
    struct Case {
        const char *what;
        Act act;
    };
    const Case cases[] = {
        {"OK with no row selected", Act::OkWithoutRow},
        {"Escape", Act::Escape},
        {"cancel button", Act::CancelButton},
        {"cancel button with a row selected", Act::CancelAfterClickingRow},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CardHandle card = reinterpret_cast<CardHandle>(&card);  // must become null
        int rc = Open(&card, [&](HWND dialog, HWND list) {
            switch (c.act) {
                case Act::OkWithoutRow:
                    ASSERT_TRUE(uitest::ClickControl(dialog, IDOK));
                    break;
                case Act::Escape:
                    ASSERT_TRUE(uitest::Press("Escape"));
                    break;
                case Act::CancelAfterClickingRow:
                    ASSERT_TRUE(uitest::Click(uitest::RowPoint(list, 0)));
                    ASSERT_TRUE(Selected(list, {0}));
                    [[fallthrough]];
                case Act::CancelButton:
                    ASSERT_TRUE(uitest::ClickControl(dialog, IDCANCEL));
                    break;
            }
        });
        EXPECT_EQ(rc, kCancelled);
        EXPECT_EQ(card, nullptr);
    }
}

// Both dialogs open in the middle of the screen's work area (as an
// unowned modal dialog is expected to), not at its top-left corner: the
// token dialog, then the PIN dialog of the card it opened.
TEST_F(TwoTokensTest, BothDialogsOpenCentredOnTheWorkArea) {
    RECT work = {};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    const POINT middle = uitest::Centre(work);
    auto centred = [&](HWND dialog) {
        RECT rect = {};
        ASSERT_TRUE(GetWindowRect(dialog, &rect));
        const POINT at = uitest::Centre(rect);
        EXPECT_LE(std::abs(at.x - middle.x), 1) << "the dialog's left edge is at " << rect.left;
        EXPECT_LE(std::abs(at.y - middle.y), 1) << "the dialog's top edge is at " << rect.top;
    };
    CardHandle card = nullptr;
    int rc = Open(&card, [&](HWND dialog, HWND list) {
        SCOPED_TRACE("token dialog");
        centred(dialog);
        ASSERT_TRUE(uitest::Click(uitest::RowPoint(list, 0)));
        ASSERT_TRUE(Selected(list, {0}));
        ASSERT_TRUE(uitest::ClickControl(dialog, IDOK));
    });
    ASSERT_EQ(rc, KEY_OK);
    const char name[] = "centred";
    rc = WithDialog(
        [&] { return KavoKeyCreateFile(card, name, sizeof(name) - 1, 16, FILE_TYPE_PRIVATE); },
        kPinTitle,
        [&](HWND dialog) {
            SCOPED_TRACE("PIN dialog");
            centred(dialog);
            ASSERT_TRUE(uitest::Press("Escape"));
        });
    EXPECT_EQ(rc, kCancelled);
    std::free(card);
}

// Two tokens with one serial number: whichever row is chosen, the token
// found first in the slot list is opened.
class SameSerialTest : public TokenDialogTest {
public:
    SameSerialTest()
        : m_store({Token(1, "FIRST", "SAMESERIAL000001"), Token(2, "SECOND", "SAMESERIAL000001")}) {
    }
    kavotest::TestStore m_store;
};

TEST_F(SameSerialTest, EitherRowOpensTheFirstInTheSlotList) {
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        std::string firstLabel;
        CardHandle card = nullptr;
        int rc = Open(&card, [&](HWND dialog, HWND list) {
            firstLabel = uitest::ListRows(list).at(0).at(0);
            ASSERT_TRUE(uitest::Click(uitest::RowPoint(list, row)));
            ASSERT_TRUE(Selected(list, {row}));
            ASSERT_TRUE(uitest::ClickControl(dialog, IDOK));
        });
        ASSERT_EQ(rc, KEY_OK);
        EXPECT_EQ(SlotOf(card), firstLabel == "FIRST" ? 1u : 2u) << "first row: " << firstLabel;
        std::free(card);
    }
}

// A token put in and taken out while the dialog is open: kavotoken sends
// "SLOTMESSAGE", and the dialog lists the tokens anew, with no selection.
class SlotNoticeTest : public TokenDialogTest {
public:
    SlotNoticeTest()
        : m_store({Token(1, "ONE", "NOTICE0000000001"), Token(2, "TWO", "NOTICE0000000002"),
                   Token(3, "LATE", "NOTICE0000000003", false)}) {}
    kavotest::TestStore m_store;

    // Waits (bounded) until the list shows that many rows.
    static bool WaitForRows(HWND list, size_t count) {
        return uitest::WaitFor([&] { return uitest::ListRows(list).size() == count; }, 10000);
    }
};

TEST_F(SlotNoticeTest, InsertAndRemoveRebuildTheRows) {
    CardHandle card = reinterpret_cast<CardHandle>(&card);
    int rc = Open(&card, [&](HWND dialog, HWND list) {
        ASSERT_EQ(uitest::ListRows(list).size(), 2u);
        ASSERT_TRUE(uitest::Click(uitest::RowPoint(list, 0)));
        ASSERT_TRUE(Selected(list, {0}));

        ASSERT_EQ(uitest::RunBuildProgram("kavotoken.exe", "insert 3"), 0);
        ASSERT_TRUE(WaitForRows(list, 3)) << "the rows were not rebuilt on insertion";
        bool late = false;
        for (const auto &row : uitest::ListRows(list)) late = late || row.at(0) == "LATE";
        EXPECT_TRUE(late);
        EXPECT_TRUE(uitest::SelectedRows(list).empty()) << "the selection goes with the rebuild";

        ASSERT_TRUE(uitest::Click(uitest::RowPoint(list, 0)));
        ASSERT_TRUE(Selected(list, {0}));
        ASSERT_EQ(uitest::RunBuildProgram("kavotoken.exe", "remove 1"), 0);
        ASSERT_TRUE(WaitForRows(list, 2)) << "the rows were not rebuilt on removal";
        for (const auto &row : uitest::ListRows(list)) EXPECT_NE(row.at(0), "ONE");
        EXPECT_TRUE(uitest::SelectedRows(list).empty());
        // OK now chooses nothing.
        ASSERT_TRUE(uitest::ClickControl(dialog, IDOK));
    });
    EXPECT_EQ(rc, kCancelled);
    EXPECT_EQ(card, nullptr);
}

// ---- Without a display -----------------------------------------------------

// Where no window can be made (the Wine run without an X display), each
// dialog is one that could not be created: the export ends at once as a
// cancellation, with no login and no token opened, instead of waiting for
// a window nobody sees.
int WithoutWindow(std::function<int()> exportCall) {
    std::future<int> result = std::async(std::launch::async, std::move(exportCall));
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the export waits for a dialog that cannot be shown";
        std::fflush(nullptr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    return result.get();
}

TEST(NoDisplayTest, PinDialogIsACancellation) {
    if (HaveDisplay()) GTEST_SKIP() << "for a run without a display";
    kavotest::TestStore store({Token(1, "ABC", "PINTOKEN00000001")});
    CardHandle card = nullptr;
    ASSERT_EQ(OpenCard(&card), KEY_OK);
    kavotest::SoftTokenControl control;
    control.ResetRecord();
    const char name[] = "no-display";
    EXPECT_EQ(WithoutWindow([&] {
                  return KavoKeyCreateFile(card, name, sizeof(name) - 1, 16, FILE_TYPE_PRIVATE);
              }),
              kCancelled);
    EXPECT_EQ(control.CallCount("C_Login"), 0u);
    std::free(card);
}

TEST(NoDisplayTest, TokenDialogIsACancellation) {
    if (HaveDisplay()) GTEST_SKIP() << "for a run without a display";
    kavotest::TestStore store(
        {Token(1, "ONE", "NODISPLAY0000001"), Token(2, "TWO", "NODISPLAY0000002")});
    CardHandle card = reinterpret_cast<CardHandle>(&card);
    EXPECT_EQ(WithoutWindow([&] { return OpenCard(&card); }), kCancelled);
    EXPECT_EQ(card, nullptr);
}

}  // namespace
