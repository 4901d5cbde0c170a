// A card on a fresh soft token store for the login tests, with the scripted
// prompt, the soft token's controls and the session's login state at hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "kavokey_mp.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/SoftTokenControl.h"
#include "tests/support/TestStore.h"
#include "token/DeviceList.h"

namespace logintest {

// Who is logged in on the card's slot session.
enum class Who { Nobody, User, SecurityOfficer };
const char *Name(Who who);

class LoginTest : public ::testing::Test {
public:
    ~LoginTest() override { std::free(m_card); }  // the caller owns the handle
    void SetUp() override;

    int Verify(int pinType, const std::string &pin);
    int Change(int pinType, const std::string &oldPin, const std::string &newPin);
    int Unlock(const std::string &soPin, const std::string &newUserPin);
    Who LoggedIn();
    // The layer's last error, as GetLastErrorMsg would explain it.
    static int LayerError();
    // The layer's login guard on the card.
    int Guard();
    SlotEntry &Entry() { return *reinterpret_cast<SlotEntry *>(m_card); }

    kavotest::TestStore m_store;
    kavotest::ScriptedPrompt m_prompt;
    std::unique_ptr<kavotest::SoftTokenControl> m_control;
    CardHandle m_card = nullptr;
};

inline const unsigned char *Bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

}  // namespace logintest
