#include "tests/login/LoginFixture.h"

namespace logintest {

const char *Name(Who who) {
    switch (who) {
        case Who::User:
            return "user";
        case Who::SecurityOfficer:
            return "security officer";
        default:
            return "nobody";
    }
}

void LoginTest::SetUp() {
    ASSERT_EQ(OpenCard(&m_card), KEY_OK);
    m_control = std::make_unique<kavotest::SoftTokenControl>();
    // Over a token stack a case that drives the controls skips itself there.
    if (!kavotest::OverPeerModule()) {
        ASSERT_TRUE(m_control->Available());
    }
}

int LoginTest::Verify(int pinType, const std::string &pin) {
    return VerifyPIN(m_card, pinType, Bytes(pin), static_cast<int>(pin.size()));
}

int LoginTest::Change(int pinType, const std::string &oldPin, const std::string &newPin) {
    return ChangePIN(m_card, pinType, Bytes(oldPin), static_cast<int>(oldPin.size()), Bytes(newPin),
                     static_cast<int>(newPin.size()));
}

int LoginTest::Unlock(const std::string &soPin, const std::string &newUserPin) {
    return UnLock(m_card, Bytes(soPin), static_cast<int>(soPin.size()), Bytes(newUserPin),
                  static_cast<int>(newUserPin.size()));
}

Who LoginTest::LoggedIn() {
    // Asked through a session of its own, so the answer is the token's, not
    // what the library remembers.
    CK_FUNCTION_LIST_PTR f = GetDeviceList()->Functions();
    CK_SESSION_HANDLE s = 0;
    EXPECT_EQ(
        f->C_OpenSession(Entry().slotId, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s),
        CKR_OK);
    CK_SESSION_INFO info{};
    EXPECT_EQ(f->C_GetSessionInfo(s, &info), CKR_OK);
    f->C_CloseSession(s);
    if (info.state == CKS_RW_USER_FUNCTIONS) return Who::User;
    if (info.state == CKS_RW_SO_FUNCTIONS) return Who::SecurityOfficer;
    return Who::Nobody;
}

int LoginTest::LayerError() { return GetDeviceList()->GetLayerError(); }

int LoginTest::Guard() { return GetDeviceList()->EnsureUserLogin(&Entry()); }

}  // namespace logintest
