// Shared ground of the key container tests: a fresh soft token store with
// one initialised token, an opened card with the user logged in, a reading
// session of the test's own, and helpers to look at the token's objects.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KeyFixtures.h"
#include "kavokey_mp.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/SoftTokenControl.h"
#include "tests/support/TestStore.h"
#include "token/DeviceList.h"

namespace keytest {

class KeyTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Logs the user in on the card (most tests start logged in).
    void LoginUser();
    CK_FUNCTION_LIST_PTR Functions() const { return GetDeviceList()->Functions(); }
    SlotEntry *Card() const { return reinterpret_cast<SlotEntry *>(m_card); }

    // Token objects of a class; with a container name, only those whose
    // container attribute is that name and its terminator.
    std::vector<CK_OBJECT_HANDLE> Objects(CK_OBJECT_CLASS cls, const char *container = nullptr);
    // An attribute's value; fails the test when it cannot be read.
    Bytes Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    bool BoolAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    // Creates an object from a template in the reading session.
    CK_OBJECT_HANDLE Create(std::vector<CK_ATTRIBUTE> tmpl);
    // Every object of the token.
    size_t ObjectCount();

    std::unique_ptr<kavotest::TestStore> m_store;
    kavotest::ScriptedPrompt m_prompt;
    std::string m_tempDir;
    CardHandle m_card = nullptr;
    CK_SESSION_HANDLE m_hSession = 0;
};

// CKA_ID / container bytes of a name: its characters and a terminator.
Bytes Terminated(const std::string &text);

}  // namespace keytest
