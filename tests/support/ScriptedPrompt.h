// A prompt that answers from a script instead of showing windows. While it
// lives it is the library's prompt; it puts the previous one back at the
// end. Each dialog takes the next answer of its queue; with the queue
// empty, the user cancels.
#pragma once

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
    void ChooseRow(int row);  // selects that row and confirms (-1: no row selected)
    void ChooseSerial(const std::string &serial);  // confirms a row showing that serial
    void CancelToken();
    void FailToken();
    void ThrowToken();

    int PinDialogsShown() const { return m_pinShown; }
    int TokenDialogsShown() const { return m_tokenShown; }
    // The label lines the PIN dialogs got ("设备卷标 <label>"), in order.
    const std::vector<std::string> &PinLabels() const { return m_pinLabels; }
    // The labels of the last token dialog's rows, in slot-list order.
    const std::vector<std::string> &TokenRows() const { return m_tokenRows; }

    std::unique_ptr<ui::PinDialog> CreatePinDialog(const char *labelText) override;
    std::unique_ptr<ui::TokenWindow> CreateTokenDialog(ui::TokenRowSource rows) override;

    enum class Kind { Confirm, Cancel, Fail, Throw };
    struct Answer {
        Kind kind;
        std::string pin;  // the PIN typed, or the serial chosen
        int row;
    };

private:
    friend class ScriptedPinDialog;
    friend class ScriptedTokenWindow;

    ui::PromptFactory *m_previous;
    std::deque<Answer> m_pinAnswers;
    std::deque<Answer> m_tokenAnswers;
    int m_pinShown = 0;
    int m_tokenShown = 0;
    std::vector<std::string> m_pinLabels;
    std::vector<std::string> m_tokenRows;
};

}  // namespace kavotest
