// The auxiliary function list.
#include <cstring>

#include "tests/softtoken/ModuleFixture.h"

namespace kstest {
namespace {

// Fetches the auxiliary list before each test; a failed assertion in SetUp keeps the test body
// from running.
class AuxTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        auto get = reinterpret_cast<KavoGetAuxFunctionList>(Symbol("E_GetAuxFunctionList"));
        ASSERT_NE(get, nullptr);
        ASSERT_EQ(get(&aux), CKR_OK);
    }
    // A block as the library builds it, user PIN address at offset 14.
    Bytes Block(const char *userPin, uint32_t pub, uint32_t priv) {
        Bytes b(KAVO_INIT_BLOCK_SIZE, 0);
        b[0] = 1;
        // The block carries the PIN's address, not its characters, so the string must outlive the
        // call that receives the block.
        uintptr_t addr = reinterpret_cast<uintptr_t>(userPin);
        for (size_t i = 0; i < KAVO_INIT_ADDR_WIDTH; ++i)
            b[14 + i] = static_cast<unsigned char>(addr >> (8 * i));
        for (int i = 0; i < 4; ++i) {
            // Both sizes are stored low byte first: 30000 is 0x7530 and becomes 30 75 00 00.
            b[KAVO_INIT_OFF(22) + i] = static_cast<unsigned char>(pub >> (8 * i));
            b[KAVO_INIT_OFF(26) + i] = static_cast<unsigned char>(priv >> (8 * i));
        }
        b[KAVO_INIT_OFF(35)] = 1;
        return b;
    }
    KAVO_AUX_FUNCTION_LIST *aux = nullptr;
};

// The steps the library takes after entry 0 succeed with the same PIN.
void LibraryFollowUp(CK_FUNCTION_LIST *f, const char *pin) {
    // Closing the sessions first also drops any login, so C_Login starts from a logged-out token.
    // The PIN is then changed to itself, which succeeds only if the token accepts it as the
    // current one.
    ASSERT_EQ(f->C_CloseAllSessions(1), CKR_OK);
    CK_SESSION_HANDLE s = 0;
    ASSERT_EQ(f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s),
              CKR_OK);
    ASSERT_EQ(f->C_Login(s, CKU_USER, Pin(pin), PinLen(pin)), CKR_OK);
    ASSERT_EQ(f->C_SetPIN(s, Pin(pin), PinLen(pin), Pin(pin), PinLen(pin)), CKR_OK);
    ASSERT_EQ(f->C_Logout(s), CKR_OK);
    ASSERT_EQ(f->C_CloseAllSessions(1), CKR_OK);
}

TEST_F(AuxTest, InitialisesTheTokenForTheUserPin) {
    CK_SESSION_HANDLE s = Open();  // the library's slot session stays open
    // This object exists to be wiped; the empty search further down proves that it went.
    MakeData(s, "old", "gone");
    const char pin[] = "11223344";
    Bytes block = Block(pin, 30000, 10000);
    ASSERT_EQ(aux->entries[KAVO_AUX_INIT_TOKEN](1, block.data()), CKR_OK);
    LibraryFollowUp(f, pin);
    CK_TOKEN_INFO ti = TokenInfo();
    EXPECT_EQ(ti.ulTotalPublicMemory, 30000u);
    EXPECT_EQ(ti.ulTotalPrivateMemory, 10000u);
    EXPECT_TRUE(ti.flags & CKF_USER_PIN_INITIALIZED);
    // LibraryFollowUp closed every session on the slot, so the first handle is stale and a new one
    // is needed.
    s = Open();
    EXPECT_TRUE(Find(s, {}).empty());
    // The SO PIN is kept.
    EXPECT_EQ(Login(s, CKU_SO), CKR_OK);
    auto last = reinterpret_cast<KST_LastInitBlock_t>(Symbol("KST_LastInitBlock"));
    // The buffer is larger than the block, so it is cut to the block size before the two are
    // compared.
    Bytes seen(64);
    ASSERT_EQ(last(seen.data(), seen.size()), KAVO_INIT_BLOCK_SIZE);
    seen.resize(KAVO_INIT_BLOCK_SIZE);
    EXPECT_EQ(seen, block);
}

TEST_F(AuxTest, EntryZeroChecksItsInput) {
    EXPECT_EQ(aux->entries[0](1, nullptr), CKR_ARGUMENTS_BAD);
    // A null PIN is written as address zero, which must be refused like a missing block.
    Bytes noPin = Block(nullptr, 1, 1);
    EXPECT_EQ(aux->entries[0](1, noPin.data()), CKR_ARGUMENTS_BAD);
    Bytes shortPin = Block("12", 1, 1);
    EXPECT_EQ(aux->entries[0](1, shortPin.data()), CKR_PIN_LEN_RANGE);
    // Kept in a named variable because the block holds just its address.
    std::string longPin(300, '7');
    Bytes tooLong = Block(longPin.c_str(), 1, 1);
    EXPECT_EQ(aux->entries[0](1, tooLong.data()), CKR_PIN_LEN_RANGE);
    Bytes ok = Block("11223344", 1, 1);
    // The block is valid here, which leaves the slot number as the sole reason for refusal.
    EXPECT_EQ(aux->entries[0](9, ok.data()), CKR_SLOT_ID_INVALID);
    auto last = reinterpret_cast<KST_LastInitBlock_t>(Symbol("KST_LastInitBlock"));
    // With no buffer the call still reports the block size.
    EXPECT_EQ(last(nullptr, 0), KAVO_INIT_BLOCK_SIZE);
}

TEST_F(AuxTest, RecordCapacityAndOtherEntries) {
    kst::TokenSettings t;
    t.label = "KAVO TEST";
    t.auxRecord = {1, 2, 3, 4, 5, 6, 7, 8};
    t.rsaCapacity = 2;
    // The settings change after SetUp fetched the list, so the entries must read the store's
    // present state.
    ASSERT_EQ(Store().Admin().UpdateToken(1, t), CKR_OK);
    unsigned char rec[KAVO_AUX_RECORD_SIZE] = {};
    ASSERT_EQ(aux->entries[KAVO_AUX_GET_TOKEN_RECORD](1, rec), CKR_OK);
    EXPECT_EQ(Bytes(rec, rec + 8), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    CK_ULONG cap = 0;
    ASSERT_EQ(aux->entries[KAVO_AUX_GET_RSA_CAPACITY](1, &cap), CKR_OK);
    EXPECT_EQ(cap, 2u);
    EXPECT_EQ(aux->entries[KAVO_AUX_GET_RSA_CAPACITY](4, &cap), CKR_SLOT_ID_INVALID);
    // Unsupported entries are called, not compared with null: each of these indexes must hold a
    // function that refuses.
    for (int i : {1, 3, 16, 18, 31})
        EXPECT_EQ(aux->entries[i](1, &cap), CKR_FUNCTION_NOT_SUPPORTED) << i;
}

TEST_F(AuxTest, AuxFaultsByName) {
    auto setFault = reinterpret_cast<KST_SetFault_t>(Symbol("KST_SetFault"));
    // The last argument limits the fault to one call, so the second call to entry 17 gets through.
    ASSERT_EQ(setFault("E_Aux17", CKR_DEVICE_ERROR, 1), CKR_OK);
    CK_ULONG cap = 0;
    EXPECT_EQ(aux->entries[17](1, &cap), CKR_DEVICE_ERROR);
    EXPECT_EQ(aux->entries[17](1, &cap), CKR_OK);
}

// Replaces the token list with a single uninitialised token; the rest of the setup is inherited.
class AuxBlankTest : public AuxTest {
protected:
    std::vector<kavotest::TestToken> Tokens() const override {
        kavotest::TestToken t;
        t.initialised = false;
        return {t};
    }
};

TEST_F(AuxBlankTest, NewTokenTakesTheUserPinAsSoPin) {
    const char pin[] = "55667788";
    Bytes block = Block(pin, 49000, 15000);
    ASSERT_EQ(aux->entries[0](1, block.data()), CKR_OK);
    LibraryFollowUp(f, pin);
    CK_SESSION_HANDLE s = Open();
    // This PIN was handed over just as the user PIN, yet it must now also open the SO login.
    EXPECT_EQ(f->C_Login(s, CKU_SO, Pin(pin), PinLen(pin)), CKR_OK);
}

}  // namespace
}  // namespace kstest
