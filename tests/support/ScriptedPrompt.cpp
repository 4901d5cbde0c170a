/*
 * Answers the PIN and token dialogs from a script, so that code which prompts can run without a
 * user. A test queues answers in two separate queues, one for each kind of dialog; each creation
 * call takes the oldest answer, and the dialog acts on it in DoModal and records in the owner what
 * it showed. The object is the prompt factory from its construction to its destruction, and the
 * dialogs keep a reference to it, so it must outlive them.
 */
#include "tests/support/ScriptedPrompt.h"

#include <cstring>
#include <stdexcept>

namespace kavotest {

namespace {

ScriptedPrompt::Answer Next(std::deque<ScriptedPrompt::Answer> &queue) {
    // A prompt the test did not plan for is cancelled, so it neither hangs nor confirms anything.
    if (queue.empty()) return ScriptedPrompt::Answer{ScriptedPrompt::Kind::Cancel, "", -1};
    ScriptedPrompt::Answer answer = queue.front();
    queue.pop_front();
    return answer;
}

int ResultOf(ScriptedPrompt::Kind kind) {
    switch (kind) {
        case ScriptedPrompt::Kind::Confirm:
            return ui::kIdOk;
        case ScriptedPrompt::Kind::Cancel:
            return ui::kIdCancel;
        // Covers Fail; Throw does not get this far, because the creation calls raise the exception
        // before a dialog exists.
        default:
            return ui::kDialogFailed;
    }
}

}  // namespace

class ScriptedPinDialog : public ui::PinDialog {
public:
    ScriptedPinDialog(ScriptedPrompt &owner, ScriptedPrompt::Answer answer)
        : m_owner(owner), m_answer(std::move(answer)) {}

    int DoModal() override {
        // Returns before the counter goes up, so a failed dialog does not count as shown.
        if (m_answer.kind == ScriptedPrompt::Kind::Fail) return ui::kDialogFailed;
        ++m_owner.m_pinShown;
        // After a cancel m_pin stays empty, and GetPin then reports a length of 0.
        if (m_answer.kind == ScriptedPrompt::Kind::Confirm) m_pin = m_answer.pin;
        return ResultOf(m_answer.kind);
    }

    // As the real dialog: a PIN longer than the buffer is not handed back.
    void GetPin(char *buffer, int *length) override {
        if (buffer == nullptr || length == nullptr) return;
        // On entry length holds the size of the buffer, on return that of the PIN. With 8
        // characters and a length of 6 both stay untouched; with 16, 8 bytes are copied without a
        // terminator and length becomes 8.
        if (m_pin.size() > static_cast<size_t>(*length)) return;
        std::memcpy(buffer, m_pin.data(), m_pin.size());
        *length = static_cast<int>(m_pin.size());
    }

private:
    ScriptedPrompt &m_owner;
    ScriptedPrompt::Answer m_answer;
    std::string m_pin;
};

class ScriptedTokenWindow : public ui::TokenWindow {
public:
    ScriptedTokenWindow(ScriptedPrompt &owner, ui::TokenRowSource rows,
                        ScriptedPrompt::Answer answer)
        : m_owner(owner), m_rows(std::move(rows)), m_answer(std::move(answer)) {}

    int DoModal() override {
        if (m_answer.kind == ScriptedPrompt::Kind::Fail) return ui::kDialogFailed;
        ++m_owner.m_tokenShown;
        // The rows are fetched when the window is shown, not when it is created, and the recorded
        // labels are those of the latest window.
        ui::TokenRows rows = m_rows();
        m_owner.m_tokenRows.clear();
        for (const auto &row : rows) m_owner.m_tokenRows.push_back(row.label);
        if (m_answer.kind != ScriptedPrompt::Kind::Confirm) return ResultOf(m_answer.kind);
        // A row outside the list still confirms, but with an empty serial: row 5 of 2 rows selects
        // nothing and returns kIdOk.
        if (m_answer.row >= 0 && static_cast<size_t>(m_answer.row) < rows.size()) {
            m_selected = rows[static_cast<size_t>(m_answer.row)].serial;
        } else if (m_answer.row == kBySerial) {
            // The pin member carries the serial here. It is not looked up in the rows, so a test
            // can choose a token that is not listed.
            m_selected = m_answer.pin;
        }
        return ui::kIdOk;
    }

    std::string SelectedSerial() const override { return m_selected; }

    // Differs from -1, which the other answers use for no row.
    static constexpr int kBySerial = -2;

private:
    ScriptedPrompt &m_owner;
    ui::TokenRowSource m_rows;
    ScriptedPrompt::Answer m_answer;
    std::string m_selected;
};

ScriptedPrompt::ScriptedPrompt() : m_previous(ui::SetPromptFactory(this)) {}

// Puts back the factory that was set before, so nested prompts must end in the reverse order of
// their creation.
ScriptedPrompt::~ScriptedPrompt() { ui::SetPromptFactory(m_previous); }

void ScriptedPrompt::EnterPin(const std::string &pin) {
    m_pinAnswers.push_back(Answer{Kind::Confirm, pin, -1});
}
void ScriptedPrompt::CancelPin() { m_pinAnswers.push_back(Answer{Kind::Cancel, "", -1}); }
void ScriptedPrompt::FailPin() { m_pinAnswers.push_back(Answer{Kind::Fail, "", -1}); }
void ScriptedPrompt::ThrowPin() { m_pinAnswers.push_back(Answer{Kind::Throw, "", -1}); }
void ScriptedPrompt::ChooseRow(int row) {
    m_tokenAnswers.push_back(Answer{Kind::Confirm, "", row});
}
void ScriptedPrompt::ChooseSerial(const std::string &serial) {
    m_tokenAnswers.push_back(Answer{Kind::Confirm, serial, ScriptedTokenWindow::kBySerial});
}
void ScriptedPrompt::CancelToken() { m_tokenAnswers.push_back(Answer{Kind::Cancel, "", -1}); }
void ScriptedPrompt::FailToken() { m_tokenAnswers.push_back(Answer{Kind::Fail, "", -1}); }
void ScriptedPrompt::ThrowToken() { m_tokenAnswers.push_back(Answer{Kind::Throw, "", -1}); }

std::unique_ptr<ui::PinDialog> ScriptedPrompt::CreatePinDialog(const char *labelText) {
    m_pinLabels.push_back(labelText ? labelText : "");
    // The answer is used up on creation, even if the dialog is never shown. The label has been
    // recorded by then, so a prompt that throws leaves its label too.
    ScriptedPrompt::Answer answer = Next(m_pinAnswers);
    // A prompt that runs elsewhere (a helper program) can fail this way.
    if (answer.kind == Kind::Throw) throw std::runtime_error("PIN prompt failed");
    return std::make_unique<ScriptedPinDialog>(*this, answer);
}

std::unique_ptr<ui::TokenWindow> ScriptedPrompt::CreateTokenDialog(ui::TokenRowSource rows) {
    // Taken from the token queue alone, so the order between PIN and token answers in a test does
    // not matter.
    ScriptedPrompt::Answer answer = Next(m_tokenAnswers);
    if (answer.kind == Kind::Throw) throw std::runtime_error("token prompt failed");
    return std::make_unique<ScriptedTokenWindow>(*this, std::move(rows), answer);
}

}  // namespace kavotest
