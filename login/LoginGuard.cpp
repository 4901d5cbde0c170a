// The login guard that operations on private token objects pass first: with
// nobody logged in on the card's slot session, it asks for the user PIN with
// the PIN prompt and logs the user in.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "common/Secret.h"
#include "token/Pkcs11Layer.h"
#include "ui/Prompt.h"

namespace {

constexpr int kPinCapacity = 128;
constexpr size_t kLabelTextSize = 128;

// The token label as the prompt shows it: the 32 label bytes with trailing
// blanks removed; the first byte always stays, so an all-blank label shows
// as one blank.
void TrimmedLabel(const CK_TOKEN_INFO &info, char (&text)[kLabelTextSize]) {
    std::memset(text, 0, sizeof(text));
    static_assert(sizeof(info.label) < kLabelTextSize, "label fits the text buffer");
    std::memcpy(text, info.label, sizeof(info.label));
    for (size_t i = sizeof(info.label) - 1; i > 0 && text[i] == ' '; --i) text[i] = 0;
}

// The PIN as the prompt hands it back, wiped when it goes.
struct PromptPin {
    unsigned char bytes[kPinCapacity] = {};
    int length = kPinCapacity;
    ~PromptPin() { common::Wipe(bytes, sizeof(bytes)); }
};

// Shows the PIN prompt with the label text; true when the user confirmed,
// with the PIN handed back into pin. No prompt, one that cannot be made, a
// cancel and a prompt that fails all count as a cancellation.
bool AskForPin(const char *labelText, PromptPin &pin) {
    ui::PromptFactory *prompts = ui::GetPromptFactory();
    if (prompts == nullptr) return false;
    try {
        std::unique_ptr<ui::PinDialog> dialog = prompts->CreatePinDialog(labelText);
        if (!dialog || dialog->DoModal() != ui::kIdOk) return false;
        // A PIN longer than the capacity is not handed back: the login is
        // then tried with the untouched buffer.
        dialog->GetPin(reinterpret_cast<char *>(pin.bytes), &pin.length);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

}  // namespace

int CPkcs11Layer::EnsureUserLogin(const SlotEntry *card) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (card == nullptr || card->slotId == 0 || card->hSession == 0) return KEY_ERR_NOT_LOGIN;

        int who = 3;
        int loggedIn = 0;
        int rc = GetSessionState(card->hSession, &who, &loggedIn);
        if (rc != KEY_OK) return rc;
        // Any login in force satisfies the guard, a security officer's too.
        if (loggedIn == 1) return KEY_OK;

        // A failing query leaves the label empty; the prompt still shows.
        CK_TOKEN_INFO info;
        std::memset(&info, 0, sizeof(info));
        GetTokenInfo(card->slotId, &info);
        char label[kLabelTextSize];
        TrimmedLabel(info, label);
        char labelText[sizeof("设备卷标 ") + kLabelTextSize];
        std::snprintf(labelText, sizeof(labelText), "设备卷标 %s", label);

        PromptPin pin;
        if (!AskForPin(labelText, pin)) {
            return LAYER_ERR_CANCELLED;
        }
        if (pin.length < 0 || pin.length > kPinCapacity) {
            return LAYER_ERR_CANCELLED;
        }
        CK_RV rv = m_module.C_Login(card->hSession, CKU_USER, pin.bytes,
                                    static_cast<CK_ULONG>(pin.length));
        return static_cast<int>(rv);
    });
}
