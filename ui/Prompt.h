// The library's two user prompts behind one internal interface: the PIN
// dialog and the token selection dialog. Real windows and scripted prompts
// (tests) both implement it; with no prompt installed, no dialog can be
// created, which the callers treat as a cancellation.
#pragma once

#include <p11-kit/pkcs11.h>

#include <memory>

class CDeviceList;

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

class TokenDialog {
public:
    virtual ~TokenDialog() = default;
    virtual int DoModal() = 0;
    // Slot ID of the chosen token; 0 when none.
    virtual CK_SLOT_ID GetSelectedSlot() const = 0;
};

class PromptFactory {
public:
    virtual ~PromptFactory() = default;
    // labelText: the label line the dialog shows ("设备卷标 <label>").
    virtual std::unique_ptr<PinDialog> CreatePinDialog(const char *labelText) = 0;
    virtual std::unique_ptr<TokenDialog> CreateTokenDialog(CDeviceList &devices) = 0;
};

// The factory in use; null when no prompt is available.
PromptFactory *GetPromptFactory();
// Installs a factory (tests, the dialogs); returns the previous one.
PromptFactory *SetPromptFactory(PromptFactory *factory);

}  // namespace ui
