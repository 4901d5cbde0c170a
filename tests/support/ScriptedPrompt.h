// A prompt that answers from a script instead of showing windows. While it
// lives it is the library's prompt; it puts the previous one back at the
// end. Each dialog takes the next answer of its queue; with the queue
// empty, the user cancels.
#pragma once

#include <p11-kit/pkcs11.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ui/Prompt.h"

namespace kavotest {

class ScriptedPrompt : public ui::PromptFactory {
public:
    ScriptedPrompt();
    ~ScriptedPrompt() override;
    ScriptedPrompt(const ScriptedPrompt &) = delete;
    ScriptedPrompt &operator=(const ScriptedPrompt &) = delete;

    // PIN dialog answers.
    void EnterPin(const std::string &pin);  // the user types it and confirms
    void CancelPin();                       // the user cancels
    void FailPin();                         // the dialog cannot be created
    void ThrowPin();                        // the prompt fails with an exception
    // Token dialog answers.
    void ChooseToken(CK_SLOT_ID slot);  // confirms with that token (0: none selected)
    void CancelToken();
    void FailToken();
    void ThrowToken();

    int PinDialogsShown() const { return m_pinShown; }
    int TokenDialogsShown() const { return m_tokenShown; }
    // The label lines the PIN dialogs got ("设备卷标 <label>"), in order.
    const std::vector<std::string> &PinLabels() const { return m_pinLabels; }
    // The rows of the last token dialog: the token labels, blanks trimmed,
    // in slot-list order.
    const std::vector<std::string> &TokenRows() const { return m_tokenRows; }

    std::unique_ptr<ui::PinDialog> CreatePinDialog(const char *labelText) override;
    std::unique_ptr<ui::TokenDialog> CreateTokenDialog(CDeviceList &devices) override;

    enum class Kind { Confirm, Cancel, Fail, Throw };
    struct Answer {
        Kind kind;
        std::string pin;
        CK_SLOT_ID slot;
    };

private:
    friend class ScriptedPinDialog;
    friend class ScriptedTokenDialog;

    ui::PromptFactory *m_previous;
    std::deque<Answer> m_pinAnswers;
    std::deque<Answer> m_tokenAnswers;
    int m_pinShown = 0;
    int m_tokenShown = 0;
    std::vector<std::string> m_pinLabels;
    std::vector<std::string> m_tokenRows;
};

}  // namespace kavotest
