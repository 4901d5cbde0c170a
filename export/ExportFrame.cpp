#include "export/ExportFrame.h"

namespace kavo {

CardCall::CardCall(CardHandle hCard, Session session, Record record)
    : m_devices(*GetDeviceList()), m_card(CardEntry(hCard)), m_record(record) {
    LastError = KEY_OK;
    if (session == Session::Working) {
        CK_SESSION_HANDLE opened = 0;
        LastError = m_devices.OpenSession(&opened, m_card);
        if (LastError == KEY_OK) m_hSession = opened;
    }
}

CardCall::~CardCall() { CloseWorkSession(); }

CK_SESSION_HANDLE CardCall::KeepSession() {
    CK_SESSION_HANDLE h = m_hSession;
    m_hSession = 0;
    return h;
}

void CardCall::CloseWorkSession() {
    if (m_hSession == 0) return;
    // Closing reports nothing: the recorded result stays what it was.
    int recorded = m_devices.GetLayerError();
    m_devices.CloseSession(m_hSession);
    m_devices.SetLayerError(recorded);
    m_hSession = 0;
}

int CardCall::Return() {
    if (m_record == Record::Always || (m_record == Record::OnFailure && LastError != KEY_OK)) {
        m_devices.SetLayerError(LastError);
    }
    CloseWorkSession();
    return LastError;
}

}  // namespace kavo
