// The frame of the file exports: argument checks, module failures, the
// working session closed on every path, and the free-memory check.
#include <cstring>

#include "tests/files/FileFixture.h"
#include "token/DeviceList.h"

namespace filetest {
namespace {

using Bytes = std::vector<unsigned char>;

// These live at namespace scope because the calls in the tables are lambdas turned into plain
// function pointers, which cannot capture local variables.
const unsigned char kData[] = {1, 2, 3};
FileListEntry g_entries[KAVO_FILE_LIST_MAX];
unsigned long g_length = 0;

// One export call with all its arguments fixed except the card, so that a single loop can make the
// same checks on every export.
struct ExportCase {
    const char *name;
    int (*call)(CardHandle card);
};

// The card is checked before anything else happens: no working session is opened and the layer's
// last error stays as it was. The argument checks in the next test come later and do leave a
// record.
TEST_F(FileTest, NullCardHandleIsRefusedWithoutARecord) {
    const ExportCase cases[] = {
        {"create", [](CardHandle c) { return KavoKeyCreateFile(c, "f", 1, 1, 1); }},
        {"write", [](CardHandle c) { return KavoKeyWriteData(c, "f", 1, kData, 3); }},
        {"read", [](CardHandle c) { return KavoKeyReadData(c, "f", 1, nullptr, &g_length); }},
        {"delete", [](CardHandle c) { return KavoKeyDelFile(c, "f", 1); }},
        {"list", [](CardHandle c) { return KavoKeyListFile(c, g_entries, &g_length); }},
    };
    m_control->ResetRecord();
    for (const ExportCase &c : cases) {
        SCOPED_TRACE(c.name);
        // An unrelated error is planted first. Both a recorded KEY_ERR_PARAM and a reset to KEY_OK
        // would replace it and show up below.
        GetDeviceList()->SetLayerError(LAYER_ERR_NO_FILE);
        EXPECT_EQ(c.call(nullptr), KEY_ERR_PARAM);
        EXPECT_EQ(LayerError(), LAYER_ERR_NO_FILE);
    }
    // The record was reset once before the loop, so this covers all five exports together.
    EXPECT_EQ(m_control->CallCount("C_OpenSession"), 0u);
}

TEST_F(FileTest, MissingArgumentsAreRecordedAndTheSessionClosed) {
    ASSERT_EQ(Create("f", 3, FILE_TYPE_PUBLIC), KEY_OK);
    // The card is valid here, so the arguments are looked at with the working session already
    // open, and refusing them has to close it again. A null name or data pointer is refused even
    // with length 0, while a null buffer in a read is allowed and asks for the length.
    const ExportCase cases[] = {
        {"create without name",
         [](CardHandle c) { return KavoKeyCreateFile(c, nullptr, 0, 1, 1); }},
        {"write without name",
         [](CardHandle c) { return KavoKeyWriteData(c, nullptr, 1, kData, 3); }},
        {"write without data",
         [](CardHandle c) { return KavoKeyWriteData(c, "f", 1, nullptr, 0); }},
        {"read without name",
         [](CardHandle c) { return KavoKeyReadData(c, nullptr, 1, nullptr, &g_length); }},
        {"read without length",
         [](CardHandle c) { return KavoKeyReadData(c, "f", 1, nullptr, nullptr); }},
        {"delete without name", [](CardHandle c) { return KavoKeyDelFile(c, nullptr, 1); }},
        {"list without count", [](CardHandle c) { return KavoKeyListFile(c, g_entries, nullptr); }},
    };
    for (const ExportCase &c : cases) {
        SCOPED_TRACE(c.name);
        m_control->ResetRecord();
        EXPECT_EQ(c.call(m_card), KEY_ERR_PARAM);
        EXPECT_STREQ(GetLastErrorMsg(), "Invalid Input Parameter!");
        // One opened and one closed: a return that skipped the close would leave the session open
        // on the token.
        EXPECT_EQ(m_control->CallCount("C_OpenSession"), 1u);
        EXPECT_EQ(m_control->CallCount("C_CloseSession"), 1u);
    }
    // The refused write and delete both aimed at a file that exists, so its first content has to
    // be there still.
    int rc = 0;
    EXPECT_EQ(Read("f", &rc), Bytes(3, 0x01)) << "the file is untouched";
}

TEST_F(FileTest, ModuleFailuresArePassedUpAndTheSessionClosed) {
    ASSERT_EQ(Create("f", 3, FILE_TYPE_PUBLIC), KEY_OK);
    // Each case names the PKCS#11 function that fails and an export that gets that far. "f"
    // exists, so write, read and delete pass their search; "g" does not, so create goes on to make
    // the object.
    struct FaultCase {
        const char *name;
        const char *function;
        int (*call)(CardHandle card);
    } cases[] = {
        {"create: search", "C_FindObjectsInit",
         [](CardHandle c) { return KavoKeyCreateFile(c, "g", 1, 1, 1); }},
        {"create: object", "C_CreateObject",
         [](CardHandle c) { return KavoKeyCreateFile(c, "g", 1, 1, 1); }},
        {"write: search step", "C_FindObjects",
         [](CardHandle c) { return KavoKeyWriteData(c, "f", 1, kData, 3); }},
        {"write: value", "C_SetAttributeValue",
         [](CardHandle c) { return KavoKeyWriteData(c, "f", 1, kData, 3); }},
        {"read: access flag", "C_GetAttributeValue",
         [](CardHandle c) { return KavoKeyReadData(c, "f", 1, nullptr, &g_length); }},
        {"delete: object", "C_DestroyObject",
         [](CardHandle c) { return KavoKeyDelFile(c, "f", 1); }},
        {"list: search step", "C_FindObjects",
         [](CardHandle c) { return KavoKeyListFile(c, g_entries, &g_length); }},
        {"list: attributes", "C_GetAttributeValue",
         [](CardHandle c) { return KavoKeyListFile(c, g_entries, &g_length); }},
        {"list: session", "C_OpenSession",
         [](CardHandle c) { return KavoKeyListFile(c, g_entries, &g_length); }},
    };
    const CK_RV rv = CKR_DEVICE_ERROR;
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        m_control->ResetRecord();
        m_control->SetFault(c.function, rv, true);
        EXPECT_EQ(c.call(m_card), static_cast<int>(rv));
        // Cleared before the checks, so a fault that was not used up cannot reach the next case or
        // the reads after the loop.
        m_control->ClearFaults();
        EXPECT_EQ(LayerError(), static_cast<int>(rv));
        // When C_OpenSession itself fails there is no session to close, so 0 closes are expected;
        // the other cases opened one and must close it.
        EXPECT_EQ(m_control->CallCount("C_CloseSession"),
                  std::strcmp(c.function, "C_OpenSession") == 0 ? 0u : 1u);
        // PKCS#11 allows one active search per session, so a search left open would block the next
        // one in it. A failed C_FindObjectsInit counts too: 1 started, 1 ended.
        EXPECT_EQ(m_control->CallCount("C_FindObjectsFinal"),
                  m_control->CallCount("C_FindObjectsInit"))
            << "every search tried is ended, a failed one included";
    }
    int rc = 0;
    EXPECT_EQ(Read("f", &rc), Bytes(3, 0x01)) << "the failed write and delete left the file";
    // Neither of the two failed creations may leave an object behind.
    Read("g", &rc);
    EXPECT_EQ(rc, LAYER_ERR_NO_FILE);
}

// Each case has a token of its own with the memory figures it needs.
struct MemoryCase {
    // Both configures the token and picks it in OpenSpecCard, so the labels must differ from each
    // other.
    const char *label;
    CK_ULONG publicMemory;
    CK_ULONG privateMemory;
    int type;
    long overLimit;           // size relative to free - nameLen - 73
    unsigned long fixedSize;  // used instead when not 0
    bool reachesToken;
};

// With 8192 bytes free and a name of 1 byte the limit is 8192 - 1 - 73 = 8118: that size reaches
// the token and 8119 does not. The other kind of memory is left roomy, so a check against the
// wrong figure would let the "over" cases through. With 40 free, 40 - 1 - 73 = -34 wraps to
// 4294967262, and a size of 100 passes the check.
const MemoryCase kMemoryCases[] = {
    {"PUB AT LIMIT", 8192, kRoomyMemory, FILE_TYPE_PUBLIC, 0, 0, true},
    {"PUB OVER", 8192, kRoomyMemory, FILE_TYPE_PUBLIC, 1, 0, false},
    {"PRIV AT LIMIT", kRoomyMemory, 8192, FILE_TYPE_PRIVATE, 0, 0, true},
    {"PRIV OVER", kRoomyMemory, 8192, FILE_TYPE_PRIVATE, 1, 0, false},
    // Below nameLen + 73 the limit wraps modulo 2^32: the token decides.
    {"PUB WRAPS", 40, kRoomyMemory, FILE_TYPE_PUBLIC, 0, 100, true},
};

TEST(FileFreeMemory, SizeIsCheckedAgainstTheFreeMemoryOfTheFilesKind) {
    std::vector<kavotest::TestToken> tokens;
    CK_SLOT_ID slot = 1;
    for (const MemoryCase &c : kMemoryCases) {
        kavotest::TestToken tok;
        tok.slot = slot++;
        tok.label = c.label;
        tokens.push_back(tok);
    }
    kavotest::TestStore store(tokens);
    // The slots are numbered again from 1, so each token gets the figures of the case that gave it
    // its label. This is done for all tokens before the first card is opened.
    slot = 1;
    for (const MemoryCase &c : kMemoryCases) {
        ConfigureToken(store, slot++, c.label, c.publicMemory, c.privateMemory);
    }
    kavotest::ScriptedPrompt prompt;

    for (const MemoryCase &c : kMemoryCases) {
        SCOPED_TRACE(c.label);
        OwnedCard owned;
        CardHandle &card = owned.handle;
        ASSERT_EQ(OpenSpecCard(&card, c.label), KEY_OK);
        // The handle points to a SlotEntry, whose slotId leads to the token's own memory figures.
        const SlotEntry *entry = reinterpret_cast<const SlotEntry *>(card);
        // A private object can be created only while the user is logged in; without this the token
        // would be the one to refuse.
        if (c.type == FILE_TYPE_PRIVATE) {
            ASSERT_EQ(VerifyPIN(card, PIN_TYPE_USER,
                                reinterpret_cast<const unsigned char *>(kavotest::kUserPin),
                                static_cast<int>(std::strlen(kavotest::kUserPin))),
                      KEY_OK);
        }
        // The free memory is asked from the token instead of taken from the table, so the limit
        // holds even if the token already uses some of its total.
        CK_TOKEN_INFO info;
        ASSERT_EQ(GetDeviceList()->Functions()->C_GetTokenInfo(entry->slotId, &info), CKR_OK);
        CK_ULONG freeMemory =
            c.type == FILE_TYPE_PRIVATE ? info.ulFreePrivateMemory : info.ulFreePublicMemory;
        const unsigned long nameLen = 1;
        // The sum is done in signed long so that overLimit can be added to it as it stands.
        unsigned long size =
            c.fixedSize != 0
                ? c.fixedSize
                : static_cast<unsigned long>(static_cast<long>(freeMemory) -
                                             static_cast<long>(nameLen) - 73 + c.overLimit);

        kavotest::SoftTokenControl control;
        control.ResetRecord();
        int rc = KavoKeyCreateFile(card, "m", nameLen, size, c.type);
        // What matters is whether the request got to the token. Where it does, the result is left
        // open, since the token may still refuse: the wrapping case asks for 100 bytes with 40
        // free.
        EXPECT_EQ(control.CallCount("C_CreateObject"), c.reachesToken ? 1u : 0u)
            << "size " << size << " of free " << freeMemory;
        if (!c.reachesToken) {
            EXPECT_EQ(rc, KEY_ERR_PARAM);
        }
        // The scripted prompt is in place for the whole loop only to show that no export asked for
        // a PIN.
        EXPECT_EQ(prompt.PinDialogsShown(), 0);
    }
}

}  // namespace
}  // namespace filetest
