// The library's two user prompts behind one internal interface: the PIN
// dialog and the token selection dialog. The platform's real windows and
// scripted prompts (tests) both implement it. A prompt that cannot be shown
// (no display, no prompt program) is a dialog that could not be created,
// which the callers treat as a cancellation.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kDialogFailed = -1;  // the dialog could not be created

class PinDialog {
public:
    virtual ~PinDialog() = default;
    // IDOK, IDCANCEL or kDialogFailed.
    virtual int DoModal() = 0;
    // On entry *length is the capacity. A PIN not longer than it is copied
    // (no terminator added) and *length set to its length; a longer PIN is
    // not handed back and *length stays as it was.
    virtual void GetPin(char *buffer, int *length) = 0;
};

// One row of the token selection list: the token label with its trailing
// blanks removed, and the 16-byte serial number as the token reports it
// (blanks kept), each as text up to its first zero byte.
struct TokenRow {
    std::string label;
    std::string serial;
};
using TokenRows = std::vector<TokenRow>;
// Brings the slot list up to date and lists its tokens in slot-list order.
// The window calls it when it opens and again whenever the set of tokens
// may have changed.
using TokenRowSource = std::function<TokenRows()>;

// The token selection window. It knows rows, not slots, so that it can run
// in another process.
class TokenWindow {
public:
    virtual ~TokenWindow() = default;
    // IDOK, IDCANCEL or kDialogFailed.
    virtual int DoModal() = 0;
    // After IDOK: the serial column's text of the first selected row, at
    // most 31 characters; empty when no row was selected.
    virtual std::string SelectedSerial() const = 0;
};

class PromptFactory {
public:
    virtual ~PromptFactory() = default;
    // labelText: the label line the dialog shows ("设备卷标 <label>"), UTF-8.
    virtual std::unique_ptr<PinDialog> CreatePinDialog(const char *labelText) = 0;
    virtual std::unique_ptr<TokenWindow> CreateTokenDialog(TokenRowSource rows) = 0;
};

// The platform's real dialogs; null where the platform has none.
PromptFactory *PlatformPromptFactory();

// The factory in use: the platform's dialogs unless another was installed;
// null when no prompt is available.
PromptFactory *GetPromptFactory();
// Installs a factory (tests); returns the previous one.
PromptFactory *SetPromptFactory(PromptFactory *factory);

}  // namespace ui
