// The bridge module with our soft token as its target: the standard list is
// the target's, the auxiliary entries are built from standard calls, the SO
// PIN that entry 0 needs is one the target accepted, and the container
// attribute travels in a standard attribute.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bridge/DataValuePolicy.h"
#include "bridge/ModulusBits.h"
#include "bridge/OutputLength.h"
#include "bridge/PrivateKeyUnwrap.h"
#include "kavocsp11/module_ext.h"
#include "platform/ModuleLoader.h"
#include "tests/support/SoftTokenControl.h"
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

// A listing on an unchanged target list reads no token again; a token the
// store's administration initialises, adds, removes or puts back shows at
// the next listing.
TEST_F(BridgeTest, SlotListingFollowsTheTargetAndReadsOnlyWhatChanged) {
    kavotest::SoftTokenControl control(m_target);
    ASSERT_TRUE(control.Available());
    kavotest::TestToken blank;
    blank.slot = 2;
    blank.label = "BLANK";
    blank.initialised = false;
    m_store->Add(blank);
    auto listed = [&]() {
        CK_ULONG n = 0;
        EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
        std::vector<CK_SLOT_ID> ids(n + 1);
        n = static_cast<CK_ULONG>(ids.size());
        EXPECT_EQ(f->C_GetSlotList(CK_TRUE, ids.data(), &n), CKR_OK);
        ids.resize(n);
        return ids;
    };
    EXPECT_EQ(listed(), (std::vector<CK_SLOT_ID>{1}));

    // The blank token is read again at each listing, the initialised one not.
    control.ResetRecord();
    EXPECT_EQ(listed(), (std::vector<CK_SLOT_ID>{1}));
    const std::vector<std::string> calls = {"C_GetSlotList", "C_GetTokenInfo", "C_GetSlotList",
                                            "C_GetTokenInfo"};
    EXPECT_EQ(control.CallLog(), calls);

    // Initialised by another program, the token shows; then nothing is read.
    ASSERT_EQ(m_store->Admin().InitToken(2, "BLANK", kSoPin, kUserPin), CKR_OK);
    EXPECT_EQ(listed(), (std::vector<CK_SLOT_ID>{1, 2}));
    control.ResetRecord();
    EXPECT_EQ(listed(), (std::vector<CK_SLOT_ID>{1, 2}));
    EXPECT_EQ(control.CallLog(), (std::vector<std::string>{"C_GetSlotList", "C_GetSlotList"}));

    // More slots than the first listing had room for, a removal, a return.
    for (CK_SLOT_ID id = 3; id <= 12; ++id) {
        kavotest::TestToken more;
        more.slot = id;
        more.label = "MORE";
        m_store->Add(more);
    }
    EXPECT_EQ(listed().size(), 12u);
    m_store->SetPresent(1, false);
    std::vector<CK_SLOT_ID> without = listed();
    EXPECT_EQ(without.size(), 11u);
    EXPECT_EQ(std::count(without.begin(), without.end(), CK_SLOT_ID{1}), 0);
    m_store->SetPresent(1, true);
    EXPECT_EQ(listed().size(), 12u);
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
// container name lands on the target: in CKA_LABEL, as the name alone.
struct CarrierCase {
    const char *name;
    CK_OBJECT_CLASS cls;
    bool ownLabel;  // the template names a CKA_LABEL of its own
};

TEST_F(BridgeTest, ContainerAttributeTravelsInTheLabelAsTheNameAlone) {
    const CarrierCase cases[] = {
        {"certificate", CKO_CERTIFICATE, true},
        {"private key", CKO_PRIVATE_KEY, false},
        {"public key", CKO_PUBLIC_KEY, false},
        {"secret key", CKO_SECRET_KEY, false},
    };
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(f->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    for (const CarrierCase &c : cases) {
        SCOPED_TRACE(c.name);
        CK_OBJECT_CLASS cls = c.cls;
        CK_BBOOL no = CK_FALSE;
        char container[] = "Box";
        char ownLabel[] = "Alice's CA ID";
        CK_KEY_TYPE type = c.cls == CKO_SECRET_KEY ? CKK_GENERIC_SECRET : CKK_RSA;
        unsigned char modulus[128] = {0xC1};
        modulus[127] = 0x01;
        unsigned char exponent[] = {1, 0, 1};
        unsigned char value[16] = {7};
        CK_CERTIFICATE_TYPE certType = CKC_X_509;
        std::vector<CK_ATTRIBUTE> tmpl = {{CKA_CLASS, &cls, sizeof cls},
                                          {CKA_VENDOR_CONTAINER, container, sizeof container}};
        if (c.ownLabel) tmpl.push_back({CKA_LABEL, ownLabel, sizeof ownLabel - 1});
        if (c.cls == CKO_CERTIFICATE) {
            tmpl.push_back({CKA_CERTIFICATE_TYPE, &certType, sizeof certType});
            tmpl.push_back({CKA_VALUE, value, sizeof value});
        } else {
            tmpl.push_back({CKA_KEY_TYPE, &type, sizeof type});
            tmpl.push_back({CKA_EXTRACTABLE, &no, sizeof no});
        }
        if (c.cls == CKO_PUBLIC_KEY || c.cls == CKO_PRIVATE_KEY) {
            tmpl.push_back({CKA_MODULUS, modulus, sizeof modulus});
            tmpl.push_back({CKA_PUBLIC_EXPONENT, exponent, sizeof exponent});
        }
        if (c.cls == CKO_PRIVATE_KEY)
            tmpl.push_back({CKA_PRIVATE_EXPONENT, exponent, sizeof exponent});
        if (c.cls == CKO_SECRET_KEY) tmpl.push_back({CKA_VALUE, value, sizeof value});
        CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
        ASSERT_EQ(f->C_CreateObject(s, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()), &h),
                  CKR_OK);

        char stored[32] = {};
        CK_ATTRIBUTE read[] = {{CKA_LABEL, stored, sizeof stored}};
        ASSERT_EQ(t->C_GetAttributeValue(s, h, read, std::size(read)), CKR_OK);
        EXPECT_EQ(std::string(stored, read[0].ulValueLen), "Box");
        CK_ATTRIBUTE url[] = {{CKA_URL, stored, sizeof stored}};
        if (t->C_GetAttributeValue(s, h, url, std::size(url)) == CKR_OK) {
            EXPECT_EQ(url[0].ulValueLen, 0u);
        }
        CK_BBOOL flag = CK_TRUE;
        CK_ATTRIBUTE extractable[] = {{CKA_EXTRACTABLE, &flag, sizeof flag}};
        CK_RV rv = t->C_GetAttributeValue(s, h, extractable, std::size(extractable));
        if (c.cls == CKO_PUBLIC_KEY) {
            EXPECT_NE(rv, CKR_OK) << "CKA_EXTRACTABLE is left out of a public key";
        } else if (c.cls != CKO_CERTIFICATE) {
            EXPECT_EQ(rv, CKR_OK);
            EXPECT_EQ(flag, CK_FALSE);
        }

        // Found through the bridge by the container attribute.
        CK_OBJECT_HANDLE found[4];
        CK_ULONG n = 0;
        ASSERT_EQ(f->C_FindObjectsInit(s, &tmpl[1], 1), CKR_OK);  // no class: unchanged
        ASSERT_EQ(f->C_FindObjects(s, found, 4, &n), CKR_OK);
        f->C_FindObjectsFinal(s);
        EXPECT_EQ(n, 0u);
        CK_ATTRIBUTE match[] = {tmpl[0], tmpl[1]};
        ASSERT_EQ(f->C_FindObjectsInit(s, match, static_cast<CK_ULONG>(std::size(match))), CKR_OK);
        ASSERT_EQ(f->C_FindObjects(s, found, 4, &n), CKR_OK);
        f->C_FindObjectsFinal(s);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(found[0], h);
        // A container value without its terminating zero (a name length
        // stated one short) is another container, not the name "Box".
        CK_ATTRIBUTE shortName[] = {tmpl[0], {CKA_VENDOR_CONTAINER, container, 3}};
        ASSERT_EQ(f->C_FindObjectsInit(s, shortName, static_cast<CK_ULONG>(std::size(shortName))),
                  CKR_OK);
        ASSERT_EQ(f->C_FindObjects(s, found, 4, &n), CKR_OK);
        f->C_FindObjectsFinal(s);
        EXPECT_EQ(n, 0u);
        f->C_DestroyObject(s, h);
    }
}

// What other tools make: a label, no container attribute.
TEST_F(BridgeTest, ObjectLabelledWithTheContainerNameIsFoundByTheContainer) {
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(f->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = CKK_RSA;
    CK_BBOOL yes = CK_TRUE;
    char label[] = "Box";
    unsigned char id[] = {'B', 'o', 'x', '1', 0};
    unsigned char modulus[128] = {0xC1};
    modulus[127] = 0x01;
    unsigned char exponent[] = {1, 0, 1};
    CK_ATTRIBUTE peer[] = {{CKA_CLASS, &cls, sizeof cls},
                           {CKA_KEY_TYPE, &type, sizeof type},
                           {CKA_TOKEN, &yes, sizeof yes},
                           {CKA_LABEL, label, sizeof label - 1},
                           {CKA_ID, id, sizeof id},
                           {CKA_MODULUS, modulus, sizeof modulus},
                           {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent}};
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    ASSERT_EQ(t->C_CreateObject(s, peer, static_cast<CK_ULONG>(std::size(peer)), &h), CKR_OK);
    char container[] = "Box";
    CK_ATTRIBUTE lookup[] = {{CKA_CLASS, &cls, sizeof cls},
                             {CKA_TOKEN, &yes, sizeof yes},
                             {CKA_ID, id, sizeof id},
                             {CKA_KEY_TYPE, &type, sizeof type},
                             {CKA_VENDOR_CONTAINER, container, sizeof container}};
    ASSERT_EQ(f->C_FindObjectsInit(s, lookup, static_cast<CK_ULONG>(std::size(lookup))), CKR_OK);
    CK_OBJECT_HANDLE found[2];
    CK_ULONG n = 0;
    ASSERT_EQ(f->C_FindObjects(s, found, 2, &n), CKR_OK);
    f->C_FindObjectsFinal(s);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(found[0], h);
}

// Data files rewritten as new objects, where the module refuses or does not
// keep a change of a data object's value.
class DataRewriteTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        m_control.reset(new kavotest::SoftTokenControl(m_target));
        ASSERT_TRUE(m_control->Available());
        s = Open();
        ASSERT_EQ(f->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    }
    void TearDown() override {
        if (m_control) m_control->ClearFaults();
        BridgeTest::TearDown();
    }
    CK_OBJECT_HANDLE MakeFile(const std::string &name, CK_BBOOL priv, const std::string &content,
                              const char *application = nullptr) {
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL yes = CK_TRUE;
        std::vector<CK_ATTRIBUTE> tmpl = {
            {CKA_CLASS, &cls, sizeof cls},
            {CKA_TOKEN, &yes, sizeof yes},
            {CKA_PRIVATE, &priv, sizeof priv},
            {CKA_LABEL, const_cast<char *>(name.data()), static_cast<CK_ULONG>(name.size())},
            {CKA_VALUE, const_cast<char *>(content.data()), static_cast<CK_ULONG>(content.size())}};
        if (application != nullptr)
            tmpl.push_back({CKA_APPLICATION, const_cast<char *>(application),
                            static_cast<CK_ULONG>(std::strlen(application))});
        CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
        EXPECT_EQ(t->C_CreateObject(s, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()), &h),
                  CKR_OK);
        return h;
    }
    // The data objects of that name, as the library's lookup sees them.
    std::vector<CK_OBJECT_HANDLE> Named(const std::string &name) {
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE tmpl[] = {
            {CKA_CLASS, &cls, sizeof cls},
            {CKA_TOKEN, &yes, sizeof yes},
            {CKA_LABEL, const_cast<char *>(name.data()), static_cast<CK_ULONG>(name.size())}};
        EXPECT_EQ(t->C_FindObjectsInit(s, tmpl, static_cast<CK_ULONG>(std::size(tmpl))), CKR_OK);
        CK_OBJECT_HANDLE h[8];
        CK_ULONG n = 0;
        EXPECT_EQ(t->C_FindObjects(s, h, static_cast<CK_ULONG>(std::size(h)), &n), CKR_OK);
        t->C_FindObjectsFinal(s);
        return std::vector<CK_OBJECT_HANDLE>(h, h + n);
    }
    std::string Attr(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) {
        char buf[256] = {};
        CK_ATTRIBUTE a = {type, buf, sizeof buf};
        if (t->C_GetAttributeValue(s, h, &a, 1) != CKR_OK) return "<none>";
        return std::string(buf, a.ulValueLen);
    }
    CK_RV Write(CK_OBJECT_HANDLE h, const std::string &content) {
        CK_ATTRIBUTE a = {CKA_VALUE, const_cast<char *>(content.data()),
                          static_cast<CK_ULONG>(content.size())};
        return f->C_SetAttributeValue(s, h, &a, 1);
    }

    std::unique_ptr<kavotest::SoftTokenControl> m_control;
    CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
};

TEST_F(DataRewriteTest, RefusedValueChangeBecomesANewObjectWithTheSameAttributes) {
    struct Case {
        const char *name;
        CK_BBOOL priv;
        const char *application;
        const char *content;
    };
    const Case cases[] = {
        {"public", CK_FALSE, nullptr, "new public content"},
        {"private", CK_TRUE, nullptr, "new private content"},
        {"another tool's", CK_FALSE, "their tool", "theirs, rewritten"},
        {"emptied", CK_TRUE, nullptr, ""},
    };
    m_control->SetFault("C_SetAttributeValue", CKR_ATTRIBUTE_READ_ONLY);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CK_OBJECT_HANDLE old = MakeFile(c.name, c.priv, "old content", c.application);
        // The same name with the other access type is another file.
        CK_OBJECT_HANDLE twin = MakeFile(c.name, !c.priv, "the twin");
        const std::string application = Attr(old, CKA_APPLICATION);
        ASSERT_EQ(Write(old, c.content), CKR_OK);
        std::vector<CK_OBJECT_HANDLE> named = Named(c.name);
        ASSERT_EQ(named.size(), 2u);
        CK_OBJECT_HANDLE made = named[0] == twin ? named[1] : named[0];
        EXPECT_NE(made, old);
        EXPECT_EQ(Attr(made, CKA_VALUE), c.content);
        EXPECT_EQ(Attr(made, CKA_PRIVATE), std::string(1, static_cast<char>(c.priv)));
        EXPECT_EQ(Attr(made, CKA_APPLICATION), application);
        EXPECT_EQ(Attr(twin, CKA_VALUE), "the twin");
    }
}

TEST_F(DataRewriteTest, FailedStepLeavesTheOldContentAsTheOnlyObject) {
    struct Case {
        const char *step;
        CK_RV rv;
    };
    const Case cases[] = {
        {"C_CreateObject", CKR_DEVICE_MEMORY},
        {"C_DestroyObject", CKR_DEVICE_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        CK_OBJECT_HANDLE old = MakeFile(c.step, CK_FALSE, "old content");
        m_control->SetFault("C_SetAttributeValue", CKR_ATTRIBUTE_READ_ONLY);
        m_control->SetFault(c.step, c.rv, true);
        EXPECT_EQ(Write(old, "new content"), c.rv);
        m_control->ClearFaults();
        std::vector<CK_OBJECT_HANDLE> named = Named(c.step);
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(named[0], old);
        EXPECT_EQ(Attr(old, CKA_VALUE), "old content");
    }
}

TEST_F(DataRewriteTest, UnmodifiableObjectIsRefusedAndLeftAlone) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    char name[] = "fixed";
    char content[] = "old content";
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                           {CKA_TOKEN, &yes, sizeof yes},
                           {CKA_LABEL, name, sizeof name - 1},
                           {CKA_VALUE, content, sizeof content - 1},
                           {CKA_MODIFIABLE, &no, sizeof no}};
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    ASSERT_EQ(t->C_CreateObject(s, tmpl, static_cast<CK_ULONG>(std::size(tmpl)), &h), CKR_OK);
    EXPECT_EQ(Write(h, "new content"), CKR_ATTRIBUTE_READ_ONLY);
    ASSERT_EQ(Named(name).size(), 1u);
    EXPECT_EQ(Attr(h, CKA_VALUE), "old content");
}

// The soft token with one entry swapped: a C_SetAttributeValue that
// answers CKR_OK and keeps nothing.
CK_RV SetButKeepNothing(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) {
    return CKR_OK;
}

TEST_F(DataRewriteTest, ChangeAnsweredButNotKeptIsSeenOnceAndRewritten) {
    CK_FUNCTION_LIST forgetful = *t;
    forgetful.C_SetAttributeValue = SetButKeepNothing;
    bridge::CDataValuePolicy policy(false);
    CK_OBJECT_HANDLE old = MakeFile("forgotten", CK_TRUE, "old content");
    char content[] = "new content";
    CK_ATTRIBUTE value = {CKA_VALUE, content, sizeof content - 1};
    ASSERT_EQ(policy.SetAttributeValue(&forgetful, s, old, &value, 1), CKR_OK);
    EXPECT_TRUE(policy.Rewrites());
    std::vector<CK_OBJECT_HANDLE> named = Named("forgotten");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_NE(named[0], old);
    EXPECT_EQ(Attr(named[0], CKA_VALUE), "new content");
    // From now on straight to the rewrite: the module is not asked again.
    m_control->ResetRecord();
    char again[] = "third content";
    value = {CKA_VALUE, again, sizeof again - 1};
    ASSERT_EQ(policy.SetAttributeValue(&forgetful, s, named[0], &value, 1), CKR_OK);
    EXPECT_EQ(Attr(Named("forgotten").at(0), CKA_VALUE), "third content");
    EXPECT_EQ(m_control->CallCount("C_CreateObject"), 1u);
}

TEST_F(DataRewriteTest, KeptChangeStaysThePlainCallReadBackOncePerSession) {
    bridge::CDataValuePolicy policy(false);
    CK_OBJECT_HANDLE h = MakeFile("kept", CK_FALSE, "old content");
    m_control->ResetRecord();
    const char *contents[] = {"first", "second", "third"};
    for (const char *c : contents) {
        CK_ATTRIBUTE value = {CKA_VALUE, const_cast<char *>(c),
                              static_cast<CK_ULONG>(std::strlen(c))};
        ASSERT_EQ(policy.SetAttributeValue(t, s, h, &value, 1), CKR_OK);
        EXPECT_EQ(Attr(h, CKA_VALUE), c);
    }
    EXPECT_FALSE(policy.Rewrites());
    EXPECT_EQ(m_control->CallCount("C_SetAttributeValue"), 3u);
    EXPECT_EQ(m_control->CallCount("C_CreateObject"), 0u);
    // Each write asks the class; only the first reads the value back (the
    // two reads of its length and bytes), beside the test's own three.
    EXPECT_EQ(m_control->CallCount("C_GetAttributeValue"), 3u + 2u + 3u);
    // A session of the same handle later is checked again.
    policy.SessionClosed(s);
    m_control->ResetRecord();
    CK_ATTRIBUTE value = {CKA_VALUE, const_cast<char *>("fourth"), 6};
    ASSERT_EQ(policy.SetAttributeValue(t, s, h, &value, 1), CKR_OK);
    EXPECT_EQ(m_control->CallCount("C_GetAttributeValue"), 1u + 2u);
}

TEST_F(DataRewriteTest, RewriteAskedForTakesTheRewritePathAtOnce) {
    bridge::CDataValuePolicy policy(true);
    CK_OBJECT_HANDLE h = MakeFile("asked", CK_FALSE, "old content");
    m_control->ResetRecord();
    CK_ATTRIBUTE value = {CKA_VALUE, const_cast<char *>("new"), 3};
    ASSERT_EQ(policy.SetAttributeValue(t, s, h, &value, 1), CKR_OK);
    EXPECT_EQ(m_control->CallCount("C_SetAttributeValue"), 0u);
    std::vector<CK_OBJECT_HANDLE> named = Named("asked");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(Attr(named[0], CKA_VALUE), "new");
    // Other changes are the module's own.
    char label[] = "renamed";
    CK_ATTRIBUTE rename = {CKA_LABEL, label, sizeof label - 1};
    ASSERT_EQ(policy.SetAttributeValue(t, s, named[0], &rename, 1), CKR_OK);
    EXPECT_EQ(Named("renamed"), named);
}

// The soft token's list with C_Encrypt swapped for one that reports the
// whole buffer as the output, and 0 to a length query, as tpm2-pkcs11 1.9
// does.
CK_FUNCTION_LIST_PTR g_soft = nullptr;
CK_RV EncryptReportingTheBuffer(CK_SESSION_HANDLE s, CK_BYTE_PTR in, CK_ULONG inLen,
                                CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
    const CK_ULONG room = *outLen;
    CK_RV rv = g_soft->C_Encrypt(s, in, inLen, out, outLen);
    if (rv == CKR_OK) *outLen = out != nullptr ? room : 0;
    return rv;
}

TEST_F(BridgeTest, RsaCiphertextLengthIsTheModulusLength) {
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(f->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    CK_MECHANISM gen = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 1024;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE pub[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_ENCRYPT, &yes, sizeof yes}};
    CK_ATTRIBUTE pri[] = {{CKA_DECRYPT, &yes, sizeof yes}};
    CK_OBJECT_HANDLE pubKey = CK_INVALID_HANDLE, priKey = CK_INVALID_HANDLE;
    ASSERT_EQ(t->C_GenerateKeyPair(s, &gen, pub, static_cast<CK_ULONG>(std::size(pub)), pri,
                                   static_cast<CK_ULONG>(std::size(pri)), &pubKey, &priKey),
              CKR_OK);
    g_soft = t;
    CK_FUNCTION_LIST padding = *t;
    padding.C_Encrypt = EncryptReportingTheBuffer;
    struct Case {
        const char *name;
        CK_FUNCTION_LIST_PTR list;
    };
    const Case cases[] = {{"true length", t}, {"whole buffer", &padding}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bridge::COutputLength policy;
        CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
        unsigned char plain[] = "secret";
        unsigned char cipher[1024];
        CK_ULONG len = 0;
        ASSERT_EQ(policy.EncryptInit(c.list, s, &rsa, pubKey), CKR_OK);
        ASSERT_EQ(policy.Encrypt(c.list, s, plain, sizeof plain, nullptr, &len), CKR_OK);
        EXPECT_EQ(len, 128u);
        len = sizeof cipher;
        ASSERT_EQ(policy.Encrypt(c.list, s, plain, sizeof plain, cipher, &len), CKR_OK);
        ASSERT_EQ(len, 128u);
        unsigned char back[128];
        CK_ULONG backLen = sizeof back;
        ASSERT_EQ(t->C_DecryptInit(s, &rsa, priKey), CKR_OK);
        ASSERT_EQ(t->C_Decrypt(s, cipher, len, back, &backLen), CKR_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(back), backLen),
                  std::string(reinterpret_cast<char *>(plain), sizeof plain));
        // A module that told the exact length once is not checked again.
        EXPECT_EQ(policy.Exact(bridge::COutputLength::kRsa), c.list == t);
    }
}

// C_Encrypt swapped for one that answers a length query with the input
// and two blocks more, as NSS's soft token does for ECB.
CK_RV EncryptOverstatingTheQuery(CK_SESSION_HANDLE s, CK_BYTE_PTR in, CK_ULONG inLen,
                                 CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
    CK_RV rv = g_soft->C_Encrypt(s, in, inLen, out, outLen);
    if (rv == CKR_OK && out == nullptr) *outLen = inLen + 16;
    return rv;
}

TEST_F(BridgeTest, EcbLengthQueryIsTheInputsLength) {
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(f->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_DES3;
    CK_BBOOL yes = CK_TRUE;
    unsigned char value[24];
    for (size_t i = 0; i < sizeof value; ++i) value[i] = static_cast<unsigned char>(0x40 + 3 * i);
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                           {CKA_KEY_TYPE, &type, sizeof type},
                           {CKA_ENCRYPT, &yes, sizeof yes},
                           {CKA_VALUE, value, sizeof value}};
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    ASSERT_EQ(t->C_CreateObject(s, tmpl, static_cast<CK_ULONG>(std::size(tmpl)), &key), CKR_OK);
    g_soft = t;
    CK_FUNCTION_LIST overstating = *t;
    overstating.C_Encrypt = EncryptOverstatingTheQuery;
    struct Case {
        const char *name;
        CK_FUNCTION_LIST_PTR list;
    };
    const Case cases[] = {{"exact", t}, {"overstated", &overstating}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bridge::COutputLength policy;
        CK_MECHANISM ecb = {CKM_DES3_ECB, nullptr, 0};
        unsigned char plain[16] = {1, 2, 3};
        unsigned char cipher[16];
        CK_ULONG len = 0;
        ASSERT_EQ(policy.EncryptInit(c.list, s, &ecb, key), CKR_OK);
        ASSERT_EQ(policy.Encrypt(c.list, s, plain, sizeof plain, nullptr, &len), CKR_OK);
        EXPECT_EQ(len, sizeof plain);
        ASSERT_EQ(policy.Encrypt(c.list, s, plain, sizeof plain, cipher, &len), CKR_OK);
        EXPECT_EQ(len, sizeof plain);
        EXPECT_EQ(policy.Exact(bridge::COutputLength::kEcb), c.list == t);
    }
}

// The soft token's list with C_GetAttributeValue swapped for one that
// has no CKA_MODULUS_BITS, as NSS's soft token on a created public key.
CK_RV WithoutModulusBits(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h, CK_ATTRIBUTE_PTR tmpl,
                         CK_ULONG n) {
    CK_RV rv = g_soft->C_GetAttributeValue(s, h, tmpl, n);
    for (CK_ULONG i = 0; i < n; ++i) {
        if (tmpl[i].type == CKA_MODULUS_BITS) {
            tmpl[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        }
    }
    return rv;
}

TEST_F(BridgeTest, ModulusBitsTheModuleLacksComeFromTheModulus) {
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(f->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    CK_MECHANISM gen = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 1024;
    CK_ATTRIBUTE pub[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}};
    CK_OBJECT_HANDLE pubKey = CK_INVALID_HANDLE, priKey = CK_INVALID_HANDLE;
    ASSERT_EQ(t->C_GenerateKeyPair(s, &gen, pub, 1, nullptr, 0, &pubKey, &priKey), CKR_OK);
    g_soft = t;
    CK_FUNCTION_LIST lacking = *t;
    lacking.C_GetAttributeValue = WithoutModulusBits;

    CK_ATTRIBUTE sizes[] = {{CKA_MODULUS_BITS, nullptr, 0}, {CKA_MODULUS, nullptr, 0}};
    ASSERT_EQ(bridge::GetAttributeValueWithModulusBits(&lacking, s, pubKey, sizes, 2), CKR_OK);
    EXPECT_EQ(sizes[0].ulValueLen, sizeof(CK_ULONG));
    EXPECT_EQ(sizes[1].ulValueLen, 128u);
    CK_ULONG got = 0;
    unsigned char modulus[128];
    CK_ATTRIBUTE values[] = {{CKA_MODULUS_BITS, &got, sizeof got},
                             {CKA_MODULUS, modulus, sizeof modulus}};
    ASSERT_EQ(bridge::GetAttributeValueWithModulusBits(&lacking, s, pubKey, values, 2), CKR_OK);
    EXPECT_EQ(got, 1024u);
    // Too little room for it.
    unsigned char one = 0;
    CK_ATTRIBUTE tight[] = {{CKA_MODULUS_BITS, &one, 1}};
    EXPECT_EQ(bridge::GetAttributeValueWithModulusBits(&lacking, s, pubKey, tight, 1),
              CKR_BUFFER_TOO_SMALL);
    // Another attribute the object lacks keeps the module's answer.
    CK_ATTRIBUTE alsoMissing[] = {{CKA_MODULUS_BITS, nullptr, 0}, {CKA_PRIME_1, nullptr, 0}};
    EXPECT_EQ(bridge::GetAttributeValueWithModulusBits(&lacking, s, pubKey, alsoMissing, 2),
              CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(alsoMissing[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    // A module that has the attribute answers itself.
    got = 0;
    ASSERT_EQ(bridge::GetAttributeValueWithModulusBits(t, s, pubKey, values, 2), CKR_OK);
    EXPECT_EQ(got, 1024u);
}

#if !defined(_WIN32)
// A rewrite killed between any two of its steps (the bridge's abort
// points): another process then finds the file by name with its old or
// its new content, and the next write leaves one object again.
class ModuleOf {
public:
    explicit ModuleOf(const char *path) : m_h(platform::LoadModule(path)) {}
    ~ModuleOf() { platform::FreeModule(m_h); }
    ModuleOf(const ModuleOf &) = delete;
    ModuleOf &operator=(const ModuleOf &) = delete;
    CK_FUNCTION_LIST_PTR List() const {
        auto get = m_h ? reinterpret_cast<CK_C_GetFunctionList>(
                             platform::GetSymbol(m_h, "C_GetFunctionList"))
                       : nullptr;
        CK_FUNCTION_LIST_PTR list = nullptr;
        return get != nullptr && get(&list) == CKR_OK ? list : nullptr;
    }
    platform::ModuleHandle Handle() const { return m_h; }

private:
    platform::ModuleHandle m_h;
};

CK_OBJECT_HANDLE FindFile(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s, const std::string &name,
                          CK_ULONG *count = nullptr) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &cls, sizeof cls},
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_LABEL, const_cast<char *>(name.data()), static_cast<CK_ULONG>(name.size())}};
    CK_OBJECT_HANDLE h[4] = {};
    CK_ULONG n = 0;
    if (f->C_FindObjectsInit(s, tmpl, static_cast<CK_ULONG>(std::size(tmpl))) == CKR_OK) {
        f->C_FindObjects(s, h, static_cast<CK_ULONG>(std::size(h)), &n);
        f->C_FindObjectsFinal(s);
    }
    if (count != nullptr) *count = n;
    return n != 0 ? h[0] : CK_INVALID_HANDLE;
}

// In a process of its own: the bridge (of the path given) over the soft
// token, logged in, C_SetAttributeValue refused as SoftHSM2 refuses it.
// Creates the file of that name with its old content, or writes `content`
// to it; exits 0 when that succeeded.
void WriteInChild(const char *bridgePath, const std::string &name, const std::string &content,
                  bool create) {
    ModuleOf bridgeModule(bridgePath);
    ModuleOf target(KAVO_TARGET_PATH);
    CK_FUNCTION_LIST_PTR f = bridgeModule.List();
    if (f == nullptr || f->C_Initialize(nullptr) != CKR_OK) std::_Exit(10);
    CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
    if (f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s) != CKR_OK ||
        f->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)) != CKR_OK)
        std::_Exit(11);
    if (create) {
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL yes = CK_TRUE;
        std::string old = "old content";
        CK_ATTRIBUTE tmpl[] = {
            {CKA_CLASS, &cls, sizeof cls},
            {CKA_TOKEN, &yes, sizeof yes},
            {CKA_PRIVATE, &yes, sizeof yes},
            {CKA_LABEL, const_cast<char *>(name.data()), static_cast<CK_ULONG>(name.size())},
            {CKA_VALUE, &old[0], static_cast<CK_ULONG>(old.size())}};
        CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
        std::_Exit(f->C_CreateObject(s, tmpl, static_cast<CK_ULONG>(std::size(tmpl)), &h) == CKR_OK
                       ? 0
                       : 12);
    }
    kavotest::SoftTokenControl control(target.Handle());
    control.SetFault("C_SetAttributeValue", CKR_ATTRIBUTE_READ_ONLY);
    CK_OBJECT_HANDLE h = FindFile(f, s, name);
    CK_ATTRIBUTE value = {CKA_VALUE, const_cast<char *>(content.data()),
                          static_cast<CK_ULONG>(content.size())};
    std::_Exit(f->C_SetAttributeValue(s, h, &value, 1) == CKR_OK ? 0 : 13);
}

const char *const kAbortPoints[] = {"rewrite-read", "rewrite-created", "rewrite-destroyed"};

void KillInChild(const char *point) {
    kavotest::SetEnv("KAVOBRIDGE_ABORT_AT", point);
    WriteInChild(KAVO_BRIDGE_ABORT_PATH, point, "new content", false);
}

// In a process of its own, straight on the soft token: exits 0 when each
// file is found by name with one of the contents allowed.
void CheckFilesInChild(bool healed) {
    ModuleOf target(KAVO_TARGET_PATH);
    CK_FUNCTION_LIST_PTR t = target.List();
    CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
    if (t == nullptr || t->C_Initialize(nullptr) != CKR_OK ||
        t->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &s) != CKR_OK ||
        t->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)) != CKR_OK)
        std::_Exit(20);
    for (const char *point : kAbortPoints) {
        CK_ULONG n = 0;
        CK_OBJECT_HANDLE h = FindFile(t, s, point, &n);
        char buf[64] = {};
        CK_ATTRIBUTE a = {CKA_VALUE, buf, sizeof buf};
        if (h == CK_INVALID_HANDLE || t->C_GetAttributeValue(s, h, &a, 1) != CKR_OK) std::_Exit(21);
        const std::string content(buf, a.ulValueLen);
        if (healed) {
            if (n != 1 || content != "latest") std::_Exit(22);
            continue;
        }
        if (content != "old content" && content != "new content") std::_Exit(23);
        // Killed after the new object was made and before the old one
        // went, both are there; otherwise one.
        if (n != (std::string(point) == "rewrite-created" ? 2u : 1u)) std::_Exit(24);
    }
    std::_Exit(0);
}

TEST(DataRewriteKill, KilledRewriteLeavesTheOldOrTheNewContentFindable) {
    kavotest::SetEnv("KAVOBRIDGE_TARGET", KAVO_TARGET_PATH);
    kavotest::TestStore store;
    for (const char *point : kAbortPoints) {
        SCOPED_TRACE(point);
        EXPECT_EXIT(WriteInChild(KAVO_BRIDGE_PATH, point, "", true), ::testing::ExitedWithCode(0),
                    "");
        EXPECT_EXIT(KillInChild(point), ::testing::KilledBySignal(SIGKILL), "");
    }
    // Another process finds each file by name, with its old or new content.
    EXPECT_EXIT(CheckFilesInChild(false), ::testing::ExitedWithCode(0), "");
    // The next write through the bridge leaves one object of the name.
    for (const char *point : kAbortPoints) {
        SCOPED_TRACE(point);
        EXPECT_EXIT(WriteInChild(KAVO_BRIDGE_PATH, point, "latest", false),
                    ::testing::ExitedWithCode(0), "");
    }
    EXPECT_EXIT(CheckFilesInChild(true), ::testing::ExitedWithCode(0), "");
}
#endif

#if defined(KAVO_SOFTHSM2_PATH)
// A private key brought in with C_UnwrapKey where C_CreateObject refuses
// it, on SoftHSM2 (which unwraps private keys), in a token directory of
// the case's own.
struct KeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};

std::vector<unsigned char> Component(const EVP_PKEY *key, const char *name) {
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return {};
    std::vector<unsigned char> out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_clear_free(bn);
    return out;
}

// The SoftHSM2 entry the swapped lists below forward to.
CK_FUNCTION_LIST_PTR g_softHsm = nullptr;

// C_CreateObject as tpm2-pkcs11 answers it: every private key refused.
CK_RV RefusePrivateKeys(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR tmpl, CK_ULONG n,
                        CK_OBJECT_HANDLE_PTR h) {
    for (CK_ULONG i = 0; i < n; ++i) {
        if (tmpl[i].type == CKA_CLASS &&
            *static_cast<CK_OBJECT_CLASS *>(tmpl[i].pValue) == CKO_PRIVATE_KEY)
            return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return g_softHsm->C_CreateObject(s, tmpl, n, h);
}

// A module that lists no mechanism at all.
CK_RV NoMechanism(CK_SLOT_ID, CK_MECHANISM_TYPE, CK_MECHANISM_INFO_PTR) {
    return CKR_MECHANISM_INVALID;
}

class UnwrapImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = kavotest::MakeTempDir("kavobridge-unwrap");
        const std::string conf = m_dir + "/softhsm2.conf";
        const std::string tokens = m_dir + "/tokens";
        const std::string setup =
            "mkdir '" + tokens + "' && printf 'directories.tokendir = " + tokens +
            "\\nobjectstore.backend = file\\n' >'" + conf + "' && SOFTHSM2_CONF='" + conf +
            "' " KAVO_SOFTHSM2_UTIL + " --init-token --free --label UNWRAP --so-pin " + kSoPin +
            " --pin " + kUserPin + " >/dev/null";
        ASSERT_EQ(std::system(setup.c_str()), 0);
        kavotest::SetEnv("SOFTHSM2_CONF", conf.c_str());
        m_module = platform::LoadModule(KAVO_SOFTHSM2_PATH);
        ASSERT_NE(m_module, nullptr);
        auto get = reinterpret_cast<CK_C_GetFunctionList>(
            platform::GetSymbol(m_module, "C_GetFunctionList"));
        ASSERT_TRUE(get != nullptr && get(&g_softHsm) == CKR_OK);
        ASSERT_EQ(g_softHsm->C_Initialize(nullptr), CKR_OK);
        CK_SLOT_ID slots[4];
        CK_ULONG n = static_cast<CK_ULONG>(std::size(slots));
        ASSERT_EQ(g_softHsm->C_GetSlotList(CK_TRUE, slots, &n), CKR_OK);
        ASSERT_GE(n, 1u);
        ASSERT_EQ(g_softHsm->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                           nullptr, &s),
                  CKR_OK);
        ASSERT_EQ(g_softHsm->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
        EVP_PKEY *key = EVP_RSA_gen(2048);
        ASSERT_NE(key, nullptr);
        m_key.reset(key);
    }
    void TearDown() override {
        if (g_softHsm) g_softHsm->C_Finalize(nullptr);
        g_softHsm = nullptr;
        platform::FreeModule(m_module);
        kavotest::RemoveTree(m_dir);
    }
    // The objects of a class that the session sees: the token's and its
    // own session objects.
    CK_ULONG Count(CK_OBJECT_CLASS cls) {
        CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}};
        EXPECT_EQ(g_softHsm->C_FindObjectsInit(s, tmpl, 1), CKR_OK);
        CK_OBJECT_HANDLE h[8];
        CK_ULONG n = 0;
        EXPECT_EQ(g_softHsm->C_FindObjects(s, h, 8, &n), CKR_OK);
        g_softHsm->C_FindObjectsFinal(s);
        return n;
    }
    // The library's private key template for container "Box", key spec 1.
    CK_RV Import(CK_FUNCTION_LIST_PTR f, CK_OBJECT_HANDLE &h) {
        const char *names[] = {OSSL_PKEY_PARAM_RSA_N,
                               OSSL_PKEY_PARAM_RSA_E,
                               OSSL_PKEY_PARAM_RSA_FACTOR1,
                               OSSL_PKEY_PARAM_RSA_FACTOR2,
                               OSSL_PKEY_PARAM_RSA_EXPONENT1,
                               OSSL_PKEY_PARAM_RSA_EXPONENT2,
                               OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
                               OSSL_PKEY_PARAM_RSA_D};
        for (size_t i = 0; i < std::size(names); ++i) m_parts[i] = Component(m_key.get(), names[i]);
        m_tmpl = {{CKA_CLASS, &m_cls, sizeof m_cls},        {CKA_TOKEN, &m_yes, sizeof m_yes},
                  {CKA_PRIVATE, &m_yes, sizeof m_yes},      {CKA_ID, m_id, sizeof m_id},
                  {CKA_KEY_TYPE, &m_type, sizeof m_type},   {CKA_EXTRACTABLE, &m_no, sizeof m_no},
                  {CKA_LABEL, m_label, sizeof m_label - 1}, {CKA_DECRYPT, &m_yes, sizeof m_yes},
                  {CKA_SIGN, &m_yes, sizeof m_yes}};
        const CK_ATTRIBUTE_TYPE types[] = {CKA_MODULUS,     CKA_PUBLIC_EXPONENT, CKA_PRIME_1,
                                           CKA_PRIME_2,     CKA_EXPONENT_1,      CKA_EXPONENT_2,
                                           CKA_COEFFICIENT, CKA_PRIVATE_EXPONENT};
        for (size_t i = 0; i < std::size(types); ++i)
            m_tmpl.push_back(
                {types[i], m_parts[i].data(), static_cast<CK_ULONG>(m_parts[i].size())});
        return bridge::CreateObjectOrUnwrap(f, s, m_tmpl.data(),
                                            static_cast<CK_ULONG>(m_tmpl.size()), &h);
    }
    bool Flag(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) {
        CK_BBOOL v = CK_FALSE;
        CK_ATTRIBUTE a = {type, &v, sizeof v};
        EXPECT_EQ(g_softHsm->C_GetAttributeValue(s, h, &a, 1), CKR_OK);
        return v == CK_TRUE;
    }

    std::string m_dir;
    platform::ModuleHandle m_module = nullptr;
    CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
    std::unique_ptr<EVP_PKEY, KeyFree> m_key;
    std::vector<unsigned char> m_parts[8];
    std::vector<CK_ATTRIBUTE> m_tmpl;
    CK_OBJECT_CLASS m_cls = CKO_PRIVATE_KEY;
    CK_KEY_TYPE m_type = CKK_RSA;
    CK_BBOOL m_yes = CK_TRUE, m_no = CK_FALSE;
    unsigned char m_id[5] = {'B', 'o', 'x', '1', 0};
    char m_label[4] = "Box";
};

TEST_F(UnwrapImportTest, RefusedPrivateKeyArrivesByUnwrapWithTheTemplateAsked) {
    CK_FUNCTION_LIST refusing = *g_softHsm;
    refusing.C_CreateObject = RefusePrivateKeys;
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    ASSERT_EQ(Import(&refusing, h), CKR_OK);
    EXPECT_TRUE(Flag(h, CKA_TOKEN));
    EXPECT_TRUE(Flag(h, CKA_SENSITIVE));
    EXPECT_FALSE(Flag(h, CKA_EXTRACTABLE));
    EXPECT_TRUE(Flag(h, CKA_DECRYPT));
    EXPECT_TRUE(Flag(h, CKA_SIGN));
    char label[16] = {};
    unsigned char id[16] = {};
    CK_ATTRIBUTE names[] = {{CKA_LABEL, label, sizeof label}, {CKA_ID, id, sizeof id}};
    ASSERT_EQ(g_softHsm->C_GetAttributeValue(s, h, names, 2), CKR_OK);
    EXPECT_EQ(std::string(label, names[0].ulValueLen), "Box");
    EXPECT_EQ(std::vector<unsigned char>(id, id + names[1].ulValueLen),
              std::vector<unsigned char>(m_id, m_id + sizeof m_id));
    // The key on the token is the one given: its signature verifies with
    // OpenSSL's public half.
    unsigned char digestInfo[51] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20, 0x11};
    unsigned char sig[256];
    CK_ULONG sigLen = sizeof sig;
    CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(g_softHsm->C_SignInit(s, &mech, h), CKR_OK);
    ASSERT_EQ(g_softHsm->C_Sign(s, digestInfo, sizeof digestInfo, sig, &sigLen), CKR_OK);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(m_key.get(), nullptr);
    ASSERT_NE(ctx, nullptr);
    unsigned char back[256];
    size_t backLen = sizeof back;
    EXPECT_EQ(EVP_PKEY_verify_recover_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_verify_recover(ctx, back, &backLen, sig, sigLen), 1);
    EVP_PKEY_CTX_free(ctx);
    EXPECT_EQ(std::vector<unsigned char>(back, back + backLen),
              std::vector<unsigned char>(digestInfo, digestInfo + sizeof digestInfo));
    // The wrapping key is gone, from the session as from the token.
    EXPECT_EQ(Count(CKO_SECRET_KEY), 0u);
    EXPECT_EQ(Count(CKO_PRIVATE_KEY), 1u);
}

TEST_F(UnwrapImportTest, ModuleThatCannotUnwrapGetsItsOwnRefusalAndKeepsNothing) {
    CK_FUNCTION_LIST refusing = *g_softHsm;
    refusing.C_CreateObject = RefusePrivateKeys;
    refusing.C_GetMechanismInfo = NoMechanism;
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    EXPECT_EQ(Import(&refusing, h), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(Count(CKO_SECRET_KEY), 0u);
    EXPECT_EQ(Count(CKO_PRIVATE_KEY), 0u);
}

TEST_F(UnwrapImportTest, ModuleThatTakesTheKeyKeepsThePlainCreate) {
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    ASSERT_EQ(Import(g_softHsm, h), CKR_OK);
    // Created as given: SoftHSM2 leaves CKA_SENSITIVE false when not asked.
    EXPECT_FALSE(Flag(h, CKA_SENSITIVE));
    EXPECT_EQ(Count(CKO_PRIVATE_KEY), 1u);
}
#endif

}  // namespace
