// Result messages, GetLastErrorMsg and the exports that need no token.
#include <gtest/gtest.h>

#include <string>

#include "export/LastError.h"
#include "kavokey_mp.h"
#include "tests/support/TestStore.h"
#include "token/DeviceList.h"

// Each case sets the layer's error directly and asks for its text, so no token operation has to
// fail first. The text given for KEY_ERR_PIN is compared letter for letter, spelling included.
TEST(ResultCodes, EveryCodeGivesItsMessage) {
    kavotest::TestStore store;
    const std::string fallback = "Please check pkcs#11 CKR_XXXX";
    const struct {
        int code;
        std::string message;
    } cases[] = {
        {KEY_OK, "Operation Success!"},
        {KEY_ERR_FAILED, "Operation Failed!"},
        {KEY_ERR_NO_KEY, "No USB Key!"},
        {KEY_ERR_CONNECT, "Connect USB Key Failed!"},
        {KEY_ERR_PARAM, "Invalid Input Parameter!"},
        {KEY_ERR_PIN, "Verify PIN Faied!"},
        {KEY_ERR_NOT_LOGIN, "User Not Login!"},
        {KEY_ERR_BUFFER, "Buffer Too Small!"},
        {KEY_ERR_PFX, "Pfx Invalid!"},
        {KEY_ERR_RSA_KEY, "RSA Key Invalid!"},
        // Beyond the first ten codes every value has the fallback text.
        {0x2000000A, fallback},
        {KEY_ERR_FILE_EXISTS, fallback},
        {LAYER_ERR_NO_MODULE, fallback},
        {LAYER_ERR_CANCELLED, fallback},
        {LAYER_ERR_NOT_FOUND, fallback},
        {static_cast<int>(CKR_PIN_INCORRECT), fallback},
        {static_cast<int>(CKR_GENERAL_ERROR), fallback},
        {-1, fallback},
    };
    CDeviceList &devices = *GetDeviceList();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        devices.SetLayerError(c.code);
        // 12345 is none of the codes in the table, so a LastError equal to the case's code can
        // only have been written by GetLastErrorMsg.
        LastError = 12345;
        EXPECT_EQ(GetLastErrorMsg(), c.message);
        EXPECT_EQ(LastError, c.code) << "GetLastErrorMsg stores the code it explains";
        EXPECT_EQ(devices.GetLayerError(), c.code) << "and leaves the layer's error as it was";
    }
}

TEST(ResultCodes, FirstCallWithModulePresentSucceeds) {
    kavotest::TestStore store;
    const char *first = GetLastErrorMsg();
    EXPECT_STREQ(first, "Operation Success!");
    // EXPECT_EQ on two char pointers compares addresses, not characters: both calls must return
    // the same storage, which a caller may therefore keep across calls.
    EXPECT_EQ(GetLastErrorMsg(), first) << "the same static text twice in a row";
}

TEST(ResultCodes, NullOutputIsExplainedAsInvalidParameter) {
    kavotest::TestStore store;
    // The rejected call also records its code as the layer's error, and the message below is made
    // from that.
    EXPECT_EQ(OpenCard(nullptr), KEY_ERR_PARAM);
    EXPECT_STREQ(GetLastErrorMsg(), "Invalid Input Parameter!");
}

TEST(ResultCodes, InitCardExFailsAndTouchesNothing) {
    kavotest::TestStore store;
    EXPECT_EQ(OpenCard(nullptr), KEY_ERR_PARAM);
    // The two stores get different codes, neither of them the KEY_ERR_FAILED that InitCardEx
    // returns, so a write of its result to either one would show.
    GetDeviceList()->SetLayerError(KEY_ERR_NO_KEY);
    LastError = KEY_ERR_CONNECT;
    EXPECT_EQ(InitCardEx(1, 2, 3, 4, 5, 6, 7, 8, 9), KEY_ERR_FAILED);
    EXPECT_EQ(LastError, KEY_ERR_CONNECT);
    EXPECT_EQ(GetDeviceList()->GetLayerError(), KEY_ERR_NO_KEY);
}
