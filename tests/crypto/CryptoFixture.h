// What the cipher tests share: a fresh soft token store with one
// initialised token, a scripted prompt, the card opened on it, and the
// soft token's controls.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kavokey_mp.h"
#include "tests/crypto/TestKeys.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/SoftTokenControl.h"
#include "tests/support/TestStore.h"
#include "token/DeviceList.h"

namespace cryptotest {

class CryptoTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A further handle on the same token.
    CardHandle OpenAnotherCard();
    // Logs the user in with the test PIN.
    void LoginUser();
    // Imports both halves of a key pair into a container (logs in first).
    void ImportKeyPair(const std::string &container, int keySpec, const RsaKeyPair &pair);
    // The container's public key as ExportPubKey gives it.
    Bytes ExportPublicKey(const std::string &container, int keySpec);

    // The soft token's function list, for direct calls in checks.
    CK_FUNCTION_LIST_PTR Functions() const { return GetDeviceList()->Functions(); }
    // A session of the test's own on the token.
    CK_SESSION_HANDLE OpenOwnSession();
    // Number of secret key objects on the token (a user login lets private
    // ones be seen).
    CK_ULONG CountObjects(CK_OBJECT_CLASS cls);
    // Number of objects the token's store keeps, as every other process
    // finds them (session objects live only in the process that made them).
    size_t StoredObjects();
    // What pkcs11-tool, a second process, lists with a user login; empty
    // when the tool cannot run on this build.
    std::string PeerListing();
    static SlotEntry &Entry(CardHandle card) { return *reinterpret_cast<SlotEntry *>(card); }

    kavotest::TestStore m_store;
    kavotest::ScriptedPrompt m_prompt;
    // After the store: it loads the library and its module.
    kavotest::SoftTokenControl m_control;
    CardHandle m_card = nullptr;
};

}  // namespace cryptotest
