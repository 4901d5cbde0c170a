#include "tests/support/ScriptedPrompt.h"

#include <cstring>
#include <stdexcept>

#include "token/DeviceList.h"

namespace kavotest {

namespace {

ScriptedPrompt::Answer Next(std::deque<ScriptedPrompt::Answer> &queue) {
    if (queue.empty()) return ScriptedPrompt::Answer{ScriptedPrompt::Kind::Cancel, "", 0};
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
        if (m_answer.kind == ScriptedPrompt::Kind::Fail) return ui::kDialogFailed;
        ++m_owner.m_pinShown;
        if (m_answer.kind == ScriptedPrompt::Kind::Confirm) m_pin = m_answer.pin;
        return ResultOf(m_answer.kind);
    }

    // As the real dialog: a PIN longer than the buffer is not handed back.
    void GetPin(char *buffer, int *length) override {
        if (buffer == nullptr || length == nullptr) return;
        if (m_pin.size() > static_cast<size_t>(*length)) return;
        std::memcpy(buffer, m_pin.data(), m_pin.size());
        *length = static_cast<int>(m_pin.size());
    }

private:
    ScriptedPrompt &m_owner;
    ScriptedPrompt::Answer m_answer;
    std::string m_pin;
};

class ScriptedTokenDialog : public ui::TokenDialog {
public:
    ScriptedTokenDialog(ScriptedPrompt &owner, CDeviceList &devices, ScriptedPrompt::Answer answer)
        : m_owner(owner), m_devices(devices), m_answer(answer) {}

    int DoModal() override {
        if (m_answer.kind == ScriptedPrompt::Kind::Fail) return ui::kDialogFailed;
        ++m_owner.m_tokenShown;
        FillRows();
        if (m_answer.kind == ScriptedPrompt::Kind::Confirm) m_selected = m_answer.slot;
        return ResultOf(m_answer.kind);
    }

    CK_SLOT_ID GetSelectedSlot() const override { return m_selected; }

private:
    // Lists the tokens the way the selection dialog does: a refresh, then
    // each entry's label.
    void FillRows() {
        m_owner.m_tokenRows.clear();
        unsigned int count = 0;
        if (m_devices.GetSlotListCout(&count) != KEY_OK) return;
        for (unsigned int i = 0; i < count; ++i) {
            SlotEntry *entry = nullptr;
            if (m_devices.FindSlotArrayBySlotIndex(&entry, i) != KEY_OK) break;
            if (entry == nullptr || entry->slotId == 0) continue;
            CK_TOKEN_INFO info{};
            m_devices.GetTokenInfo(entry->slotId, &info);
            std::string label(reinterpret_cast<const char *>(info.label), sizeof info.label);
            label.erase(label.find_last_not_of(' ') + 1);
            m_owner.m_tokenRows.push_back(label);
        }
    }

    ScriptedPrompt &m_owner;
    CDeviceList &m_devices;
    ScriptedPrompt::Answer m_answer;
    CK_SLOT_ID m_selected = 0;
};

ScriptedPrompt::ScriptedPrompt() : m_previous(ui::SetPromptFactory(this)) {}

ScriptedPrompt::~ScriptedPrompt() { ui::SetPromptFactory(m_previous); }

void ScriptedPrompt::EnterPin(const std::string &pin) {
    m_pinAnswers.push_back(Answer{Kind::Confirm, pin, 0});
}
void ScriptedPrompt::CancelPin() { m_pinAnswers.push_back(Answer{Kind::Cancel, "", 0}); }
void ScriptedPrompt::FailPin() { m_pinAnswers.push_back(Answer{Kind::Fail, "", 0}); }
void ScriptedPrompt::ThrowPin() { m_pinAnswers.push_back(Answer{Kind::Throw, "", 0}); }
void ScriptedPrompt::ChooseToken(CK_SLOT_ID slot) {
    m_tokenAnswers.push_back(Answer{Kind::Confirm, "", slot});
}
void ScriptedPrompt::CancelToken() { m_tokenAnswers.push_back(Answer{Kind::Cancel, "", 0}); }
void ScriptedPrompt::FailToken() { m_tokenAnswers.push_back(Answer{Kind::Fail, "", 0}); }
void ScriptedPrompt::ThrowToken() { m_tokenAnswers.push_back(Answer{Kind::Throw, "", 0}); }

std::unique_ptr<ui::PinDialog> ScriptedPrompt::CreatePinDialog(const char *labelText) {
    m_pinLabels.push_back(labelText ? labelText : "");
    ScriptedPrompt::Answer answer = Next(m_pinAnswers);
    // A prompt that runs elsewhere (a helper program) can fail this way.
    if (answer.kind == Kind::Throw) throw std::runtime_error("PIN prompt failed");
    return std::make_unique<ScriptedPinDialog>(*this, answer);
}

std::unique_ptr<ui::TokenDialog> ScriptedPrompt::CreateTokenDialog(CDeviceList &devices) {
    ScriptedPrompt::Answer answer = Next(m_tokenAnswers);
    if (answer.kind == Kind::Throw) throw std::runtime_error("token prompt failed");
    return std::make_unique<ScriptedTokenDialog>(*this, devices, answer);
}

}  // namespace kavotest
