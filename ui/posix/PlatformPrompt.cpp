// The dialogs on Linux: each one is a run of the prompt program. The PIN
// comes back over the socket and is kept here, wiped, until the login
// guard takes it; the token window's rows are sent again whenever a slot
// notice arrives while it is open.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "platform/SlotMessage.h"
#include "ui/Prompt.h"
#include "ui/posix/PromptProcess.h"

namespace ui {

namespace {

int ResultOf(posix::PromptAnswer answer) {
    switch (answer) {
        case posix::PromptAnswer::Ok:
            return kIdOk;
        case posix::PromptAnswer::Cancel:
            return kIdCancel;
        default:
            return kDialogFailed;
    }
}

class ProcessPinDialog : public PinDialog {
public:
    explicit ProcessPinDialog(std::string labelText) : m_labelText(std::move(labelText)) {}

    int DoModal() override {
        m_pin.clear();
        posix::PromptProcess prompt;
        if (!prompt.Start()) return kDialogFailed;
        prompt.Send("PIN " + posix::HexEncode(m_labelText.data(), m_labelText.size()));
        posix::PromptAnswer answer = prompt.Wait(m_pin, -1, [] {});
        if (answer != posix::PromptAnswer::Ok) m_pin.clear();
        return ResultOf(answer);
    }

    void GetPin(char *buffer, int *length) override {
        if (buffer == nullptr || length == nullptr || *length < 0) return;
        if (m_pin.size() > static_cast<size_t>(*length)) return;
        if (!m_pin.empty()) std::memcpy(buffer, m_pin.data(), m_pin.size());
        *length = static_cast<int>(m_pin.size());
    }

private:
    std::string m_labelText;
    posix::SecretBytes m_pin;
};

class ProcessTokenWindow : public TokenWindow {
public:
    explicit ProcessTokenWindow(TokenRowSource rows) : m_rows(std::move(rows)) {}

    int DoModal() override {
        m_serial.clear();
        posix::PromptProcess prompt;
        // Listening starts before the rows are read, so that no change
        // between the two goes unseen.
        platform::SlotMessageListener notices;
        if (!prompt.Start()) return kDialogFailed;
        prompt.Send("TOKEN");
        prompt.Send(RowsLine());
        posix::SecretBytes serial;
        posix::PromptAnswer answer = prompt.Wait(serial, notices.Fd(), [&] {
            if (notices.Drain()) prompt.Send(RowsLine());
        });
        if (answer == posix::PromptAnswer::Ok) {
            m_serial.assign(serial.chars(), serial.size());
            // The column's text as a 32-byte buffer would hold it.
            m_serial = m_serial.substr(0, std::min<size_t>(m_serial.find('\0'), 31));
        }
        return ResultOf(answer);
    }

    std::string SelectedSerial() const override { return m_serial; }

private:
    std::string RowsLine() {
        std::string line = "ROWS";
        for (const TokenRow &row : m_rows()) {
            line += " " + posix::HexEncode(row.label.data(), row.label.size()) + ":" +
                    posix::HexEncode(row.serial.data(), row.serial.size());
        }
        return line;
    }

    TokenRowSource m_rows;
    std::string m_serial;
};

class ProcessPromptFactory : public PromptFactory {
public:
    std::unique_ptr<PinDialog> CreatePinDialog(const char *labelText) override {
        return std::make_unique<ProcessPinDialog>(labelText != nullptr ? labelText : "");
    }
    std::unique_ptr<TokenWindow> CreateTokenDialog(TokenRowSource rows) override {
        return std::make_unique<ProcessTokenWindow>(std::move(rows));
    }
};

}  // namespace

PromptFactory *PlatformPromptFactory() {
    static ProcessPromptFactory factory;
    return &factory;
}

}  // namespace ui
