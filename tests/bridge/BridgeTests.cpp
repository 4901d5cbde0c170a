// The bridge module with our soft token as its target: the standard list is
// the target's, the auxiliary entries are built from standard calls, the SO
// PIN that entry 0 needs is one the target accepted, and the container
// attribute travels in a standard attribute.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kavocsp11/module_ext.h"
#include "platform/ModuleLoader.h"
#include "tests/support/TestStore.h"

namespace {

using kavotest::kSoPin;
using kavotest::kUserPin;

CK_UTF8CHAR_PTR Pin(const char *pin) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin));
}
CK_ULONG PinLen(const char *pin) { return static_cast<CK_ULONG>(std::strlen(pin)); }

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        kavotest::SetEnv("KAVOBRIDGE_TARGET", KAVO_TARGET_PATH);
        m_store.reset(new kavotest::TestStore());
        m_bridge = platform::LoadModule(KAVO_BRIDGE_PATH);
        ASSERT_NE(m_bridge, nullptr);
        m_target = platform::LoadModule(KAVO_TARGET_PATH);
        ASSERT_NE(m_target, nullptr);
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(
            platform::GetSymbol(m_bridge, "C_GetFunctionList"));
        auto getAux = reinterpret_cast<KavoGetAuxFunctionList>(
            platform::GetSymbol(m_bridge, "E_GetAuxFunctionList"));
        auto getTarget = reinterpret_cast<CK_C_GetFunctionList>(
            platform::GetSymbol(m_target, "C_GetFunctionList"));
        ASSERT_TRUE(getList && getAux && getTarget);
        ASSERT_EQ(getList(&f), CKR_OK);
        ASSERT_EQ(getAux(&aux), CKR_OK);
        ASSERT_EQ(getTarget(&t), CKR_OK);
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    }
    void TearDown() override {
        if (f) f->C_Finalize(nullptr);
        platform::FreeModule(m_bridge);
        platform::FreeModule(m_target);
        m_store.reset();
    }

    CK_SESSION_HANDLE Open() {
        CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
        EXPECT_EQ(f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s),
                  CKR_OK);
        return s;
    }
    // Runs entry 0 with a block that points at the user PIN given.
    CK_RV InitToken(const std::string &userPin) {
        std::vector<unsigned char> block(KAVO_INIT_BLOCK_SIZE, 0);
        const char *pin = userPin.c_str();
        uintptr_t addr = reinterpret_cast<uintptr_t>(pin);
        for (size_t i = 0; i < KAVO_INIT_ADDR_WIDTH; ++i)
            block[KAVO_INIT_OFF(14) + i] = static_cast<unsigned char>(addr >> (8 * i));
        return aux->entries[KAVO_AUX_INIT_TOKEN](1, block.data());
    }
    CK_RV UserLogin(const char *pin) {
        CK_SESSION_HANDLE s = Open();
        CK_RV rv = f->C_Login(s, CKU_USER, Pin(pin), PinLen(pin));
        f->C_CloseSession(s);
        return rv;
    }
    size_t CountData(CK_SESSION_HANDLE s) {
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}};
        EXPECT_EQ(f->C_FindObjectsInit(s, tmpl, static_cast<CK_ULONG>(std::size(tmpl))), CKR_OK);
        CK_OBJECT_HANDLE h[16];
        CK_ULONG n = 0;
        EXPECT_EQ(f->C_FindObjects(s, h, static_cast<CK_ULONG>(std::size(h)), &n), CKR_OK);
        f->C_FindObjectsFinal(s);
        return n;
    }

    std::unique_ptr<kavotest::TestStore> m_store;
    platform::ModuleHandle m_bridge = nullptr;
    platform::ModuleHandle m_target = nullptr;
    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_FUNCTION_LIST_PTR t = nullptr;
    KAVO_AUX_FUNCTION_LIST *aux = nullptr;
};

TEST_F(BridgeTest, StandardCallsReachTheTargetsOwnFunctions) {
    EXPECT_EQ(f->C_GetSlotInfo, t->C_GetSlotInfo);
    EXPECT_EQ(f->C_Sign, t->C_Sign);
    EXPECT_EQ(f->C_FindObjects, t->C_FindObjects);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(1, &info), CKR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info.label), 9), "KAVO TEST");
    // The target's own answer comes back: a slot it does not have.
    EXPECT_EQ(f->C_GetTokenInfo(77, &info), CKR_SLOT_ID_INVALID);
}

TEST_F(BridgeTest, BlankTokensAreLeftOutOfTheSlotsWithATokenOnly) {
    kavotest::TestToken blank;
    blank.slot = 2;
    blank.label = "BLANK";
    blank.initialised = false;
    m_store->Add(blank);
    kavotest::TestToken other;
    other.slot = 3;
    other.label = "OTHER";
    m_store->Add(other);
    CK_SLOT_ID ids[4] = {};
    CK_ULONG n = 0;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 2u);
    n = 1;
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, ids, &n), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 2u);
    n = static_cast<CK_ULONG>(std::size(ids));
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, ids, &n), CKR_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[1], 3u);
    // Every slot, as the target lists them.
    n = static_cast<CK_ULONG>(std::size(ids));
    ASSERT_EQ(f->C_GetSlotList(CK_FALSE, ids, &n), CKR_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, ids, nullptr), t->C_GetSlotList(CK_TRUE, ids, nullptr));
}

TEST_F(BridgeTest, TokenRecordIsMadeFromTheTokenInformation) {
    CK_TOKEN_INFO info{};
    ASSERT_EQ(t->C_GetTokenInfo(1, &info), CKR_OK);
    unsigned char record[KAVO_AUX_RECORD_SIZE] = {};
    ASSERT_EQ(aux->entries[KAVO_AUX_GET_TOKEN_RECORD](1, record), CKR_OK);
    const unsigned char expected[KAVO_AUX_RECORD_SIZE] = {
        info.hardwareVersion.major,
        info.hardwareVersion.minor,
        info.firmwareVersion.major,
        info.firmwareVersion.minor,
        static_cast<unsigned char>(info.flags),
        static_cast<unsigned char>(info.flags >> 8),
        static_cast<unsigned char>(info.flags >> 16),
        static_cast<unsigned char>(info.flags >> 24)};
    EXPECT_EQ(0, std::memcmp(record, expected, sizeof record));
    EXPECT_EQ(aux->entries[KAVO_AUX_GET_TOKEN_RECORD](77, record), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(aux->entries[5](1, record), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(BridgeTest, RsaCapacityFollowsTheFreeMemoryAndTheKeysOnTheToken) {
    CK_TOKEN_INFO info{};
    ASSERT_EQ(t->C_GetTokenInfo(1, &info), CKR_OK);
    CK_ULONG capacity = 0;
    CK_RV rv = aux->entries[KAVO_AUX_GET_RSA_CAPACITY](1, &capacity);
    if (info.ulFreePublicMemory == CK_UNAVAILABLE_INFORMATION ||
        info.ulFreePrivateMemory == CK_UNAVAILABLE_INFORMATION) {
        EXPECT_EQ(rv, CKR_FUNCTION_NOT_SUPPORTED);
        return;
    }
    ASSERT_EQ(rv, CKR_OK);
    const CK_ULONG fromMemory = (info.ulFreePublicMemory + info.ulFreePrivateMemory) / 2048;
    EXPECT_EQ(capacity, fromMemory);

    // A public RSA key on the token counts as one pair held.
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(f->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = CKK_RSA;
    CK_BBOOL yes = CK_TRUE;
    unsigned char modulus[128] = {0xC1};
    modulus[127] = 0x01;
    unsigned char exponent[] = {1, 0, 1};
    CK_ATTRIBUTE key[] = {{CKA_CLASS, &cls, sizeof cls},
                          {CKA_KEY_TYPE, &type, sizeof type},
                          {CKA_TOKEN, &yes, sizeof yes},
                          {CKA_MODULUS, modulus, sizeof modulus},
                          {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent}};
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    ASSERT_EQ(f->C_CreateObject(s, key, static_cast<CK_ULONG>(std::size(key)), &h), CKR_OK);
    ASSERT_EQ(t->C_GetTokenInfo(1, &info), CKR_OK);
    ASSERT_EQ(aux->entries[KAVO_AUX_GET_RSA_CAPACITY](1, &capacity), CKR_OK);
    EXPECT_EQ(capacity, 1 + (info.ulFreePublicMemory + info.ulFreePrivateMemory) / 2048);
}

TEST_F(BridgeTest, RsaCapacityFromTheSettingWins) {
    // Read at the entry's first use, which comes after this.
    kavotest::SetEnv("KAVOBRIDGE_RSA_CAPACITY", "7");
    CK_ULONG capacity = 0;
    ASSERT_EQ(aux->entries[KAVO_AUX_GET_RSA_CAPACITY](1, &capacity), CKR_OK);
    EXPECT_EQ(capacity, 7u);
}

TEST_F(BridgeTest, InitTokenWithoutAnAcceptedSoPinLeavesTheTokenAlone) {
    CK_SESSION_HANDLE s = Open();
    // A wrong SO PIN is not kept.
    EXPECT_NE(f->C_Login(s, CKU_SO, Pin("wrong-so-pin"), PinLen("wrong-so-pin")), CKR_OK);
    ASSERT_EQ(f->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE data[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &yes, sizeof yes}};
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    ASSERT_EQ(f->C_CreateObject(s, data, static_cast<CK_ULONG>(std::size(data)), &h), CKR_OK);
    f->C_CloseAllSessions(1);

    EXPECT_EQ(InitToken("new-user-pin"), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(UserLogin(kUserPin), CKR_OK);
    s = Open();
    EXPECT_EQ(CountData(s), 1u);
}

TEST_F(BridgeTest, InitTokenUsesTheSoPinTheTargetAccepted) {
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(f->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE data[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &yes, sizeof yes}};
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    ASSERT_EQ(f->C_CreateObject(s, data, static_cast<CK_ULONG>(std::size(data)), &h), CKR_OK);
    ASSERT_EQ(f->C_Logout(s), CKR_OK);
    ASSERT_EQ(f->C_Login(s, CKU_SO, Pin(kSoPin), PinLen(kSoPin)), CKR_OK);
    f->C_CloseAllSessions(1);

    EXPECT_EQ(InitToken(""), CKR_PIN_LEN_RANGE);
    ASSERT_EQ(InitToken("new-user-pin"), CKR_OK);
    EXPECT_EQ(UserLogin(kUserPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(UserLogin("new-user-pin"), CKR_OK);
    s = Open();
    EXPECT_EQ(CountData(s), 0u);
    // The SO PIN is the same as before, and the label is kept.
    EXPECT_EQ(f->C_Login(s, CKU_SO, Pin(kSoPin), PinLen(kSoPin)), CKR_OK);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(1, &info), CKR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info.label), 9), "KAVO TEST");
}

TEST_F(BridgeTest, SoPinChangedThroughTheBridgeIsTheOneUsed) {
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(f->C_Login(s, CKU_SO, Pin(kSoPin), PinLen(kSoPin)), CKR_OK);
    ASSERT_EQ(f->C_SetPIN(s, Pin(kSoPin), PinLen(kSoPin), Pin("changed-so-pin"),
                          PinLen("changed-so-pin")),
              CKR_OK);
    f->C_CloseAllSessions(1);
    ASSERT_EQ(InitToken("new-user-pin"), CKR_OK);
    EXPECT_EQ(UserLogin("new-user-pin"), CKR_OK);
}

TEST_F(BridgeTest, SoPinIsNotTriedOnAnotherTokenInTheSameSlot) {
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(f->C_Login(s, CKU_SO, Pin(kSoPin), PinLen(kSoPin)), CKR_OK);
    f->C_CloseAllSessions(1);
    // Another token, with the same SO PIN, takes the slot.
    kst::StoreAdmin &admin = m_store->Admin();
    ASSERT_EQ(admin.SetPresent(1, false), CKR_OK);
    kst::TokenSettings other;
    other.label = "OTHER";
    other.serial = "OTHER00000000001";
    ASSERT_EQ(admin.UpdateToken(1, other), CKR_OK);
    ASSERT_EQ(admin.InitToken(1, "OTHER", kSoPin, kUserPin), CKR_OK);
    ASSERT_EQ(admin.SetPresent(1, true), CKR_OK);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(1, &info), CKR_OK);
    ASSERT_EQ(std::string(reinterpret_cast<char *>(info.serialNumber), 16), "OTHER00000000001");

    EXPECT_EQ(InitToken("new-user-pin"), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(UserLogin(kUserPin), CKR_OK);
}

// Objects of key containers as the library makes them, and where the
// container name lands on the target.
struct CarrierCase {
    const char *name;
    CK_OBJECT_CLASS cls;
    CK_ATTRIBUTE_TYPE carrier;
};

TEST_F(BridgeTest, ContainerAttributeTravelsInAStandardAttribute) {
    const CarrierCase cases[] = {
        {"certificate", CKO_CERTIFICATE, CKA_URL},
        {"public key", CKO_PUBLIC_KEY, CKA_LABEL},
        {"secret key", CKO_SECRET_KEY, CKA_LABEL},
    };
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(f->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    for (const CarrierCase &c : cases) {
        SCOPED_TRACE(c.name);
        CK_OBJECT_CLASS cls = c.cls;
        CK_BBOOL no = CK_FALSE;
        char container[] = "Box";
        CK_KEY_TYPE type = c.cls == CKO_PUBLIC_KEY ? CKK_RSA : CKK_GENERIC_SECRET;
        unsigned char modulus[128] = {0xC1};
        unsigned char exponent[] = {1, 0, 1};
        unsigned char value[16] = {7};
        CK_CERTIFICATE_TYPE certType = CKC_X_509;
        std::vector<CK_ATTRIBUTE> tmpl = {{CKA_CLASS, &cls, sizeof cls},
                                          {CKA_VENDOR_CONTAINER, container, sizeof container},
                                          {CKA_EXTRACTABLE, &no, sizeof no}};
        if (c.cls == CKO_CERTIFICATE) {
            tmpl.pop_back();
            tmpl.push_back({CKA_CERTIFICATE_TYPE, &certType, sizeof certType});
            tmpl.push_back({CKA_VALUE, value, sizeof value});
        } else {
            tmpl.push_back({CKA_KEY_TYPE, &type, sizeof type});
        }
        if (c.cls == CKO_PUBLIC_KEY) {
            tmpl.push_back({CKA_MODULUS, modulus, sizeof modulus});
            tmpl.push_back({CKA_PUBLIC_EXPONENT, exponent, sizeof exponent});
        }
        if (c.cls == CKO_SECRET_KEY) tmpl.push_back({CKA_VALUE, value, sizeof value});
        CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
        ASSERT_EQ(f->C_CreateObject(s, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()), &h),
                  CKR_OK);

        char stored[16] = {};
        CK_ATTRIBUTE read[] = {{c.carrier, stored, sizeof stored}};
        ASSERT_EQ(t->C_GetAttributeValue(s, h, read, std::size(read)), CKR_OK);
        EXPECT_EQ(read[0].ulValueLen, sizeof container);
        EXPECT_EQ(std::string(stored), "Box");
        CK_BBOOL flag = CK_TRUE;
        CK_ATTRIBUTE extractable[] = {{CKA_EXTRACTABLE, &flag, sizeof flag}};
        CK_RV rv = t->C_GetAttributeValue(s, h, extractable, std::size(extractable));
        if (c.cls == CKO_PUBLIC_KEY) {
            EXPECT_NE(rv, CKR_OK) << "CKA_EXTRACTABLE is left out of a public key";
        } else if (c.cls == CKO_SECRET_KEY) {
            EXPECT_EQ(rv, CKR_OK);
            EXPECT_EQ(flag, CK_FALSE);
        }

        // Found through the bridge by the container attribute.
        ASSERT_EQ(f->C_FindObjectsInit(s, &tmpl[1], 1), CKR_OK);  // no class: unchanged
        CK_OBJECT_HANDLE found[4];
        CK_ULONG n = 0;
        ASSERT_EQ(f->C_FindObjects(s, found, 4, &n), CKR_OK);
        f->C_FindObjectsFinal(s);
        EXPECT_EQ(n, 0u);
        CK_ATTRIBUTE match[] = {tmpl[0], tmpl[1]};
        ASSERT_EQ(f->C_FindObjectsInit(s, match, static_cast<CK_ULONG>(std::size(match))), CKR_OK);
        ASSERT_EQ(f->C_FindObjects(s, found, 4, &n), CKR_OK);
        f->C_FindObjectsFinal(s);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(found[0], h);
        f->C_DestroyObject(s, h);
    }
}

}  // namespace
