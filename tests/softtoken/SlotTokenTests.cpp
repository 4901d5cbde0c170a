// Slots and tokens as the store describes them.
#include <cstring>
#include <iterator>

#include "tests/softtoken/ModuleFixture.h"

namespace kstest {
namespace {

// Checks slot lists, token info, memory figures and mechanism lists against what the store was
// told. SlotsTest swaps the fixture's tokens for three slots of its own; the other tests use the
// fixture's token in slot 1 and change its settings through Store().Admin() while the module runs.
// Field cuts the trailing blanks from token info text, which is padded to a fixed width and has no
// terminating null, so the length has to be passed in.
std::string Field(const unsigned char *p, size_t n) {
    std::string s(reinterpret_cast<const char *>(p), n);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class SlotsTest : public ModuleTest {
protected:
    // The slots are handed over as 0, 7, 3, so the expected 0, 3, 7 shows that the module sorts by
    // ID. Slot 3 exists but holds no token.
    std::vector<kavotest::TestToken> Tokens() const override {
        kavotest::TestToken zero, fixed, empty;
        zero.slot = 0;
        zero.label = "ZERO";
        fixed.slot = 7;
        fixed.removable = false;
        fixed.label = "FIXED";
        fixed.serial = "1234567890AB0000";
        empty.slot = 3;
        empty.present = false;
        empty.initialised = false;
        return {zero, fixed, empty};
    }
};

TEST_F(SlotsTest, SlotListFollowsTheStore) {
    CK_ULONG n = 0;
    ASSERT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_OK);
    ASSERT_EQ(n, 3u);
    CK_SLOT_ID ids[3];
    // Room for two IDs when there are three: the call fails and writes the needed count, 3, back
    // into small.
    CK_ULONG small = 2;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, ids, &small), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, 3u);
    ASSERT_EQ(f->C_GetSlotList(CK_FALSE, ids, &n), CKR_OK);
    EXPECT_EQ(std::vector<CK_SLOT_ID>(ids, ids + 3), (std::vector<CK_SLOT_ID>{0, 3, 7}));
    // The count is the capacity on the way in and the number of IDs on the way out. It goes in as
    // 3 and comes back as 2, because slot 3 is empty.
    n = 3;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, ids, &n), CKR_OK);
    EXPECT_EQ(std::vector<CK_SLOT_ID>(ids, ids + n), (std::vector<CK_SLOT_ID>{0, 7}));
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, ids, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(SlotsTest, SlotAndTokenInfo) {
    CK_SLOT_INFO si{};
    ASSERT_EQ(f->C_GetSlotInfo(7, &si), CKR_OK);
    // Compared as a whole value, so a stray removable flag on the fixed slot would fail too.
    EXPECT_EQ(si.flags, CKF_TOKEN_PRESENT);
    ASSERT_EQ(f->C_GetSlotInfo(3, &si), CKR_OK);
    EXPECT_EQ(si.flags, CKF_REMOVABLE_DEVICE);
    // Slot 4 was never configured, which is a different error from slot 3, known but empty.
    EXPECT_EQ(f->C_GetSlotInfo(4, &si), CKR_SLOT_ID_INVALID);

    CK_TOKEN_INFO ti = TokenInfo(7);
    EXPECT_EQ(Field(ti.label, 32), "FIXED");
    EXPECT_EQ(Field(ti.serialNumber, 16), "1234567890AB0000");
    EXPECT_EQ(Field(ti.manufacturerID, 32), "Kavo");
    EXPECT_TRUE(ti.flags & CKF_TOKEN_INITIALIZED);
    EXPECT_TRUE(ti.flags & CKF_USER_PIN_INITIALIZED);
    EXPECT_EQ(Field(TokenInfo(0).label, 32), "ZERO");
    EXPECT_EQ(f->C_GetTokenInfo(3, &ti), CKR_TOKEN_NOT_PRESENT);
    CK_SESSION_HANDLE s = 0;
    EXPECT_EQ(f->C_OpenSession(3, CKF_SERIAL_SESSION, nullptr, nullptr, &s), CKR_TOKEN_NOT_PRESENT);
}

TEST_F(ModuleTest, FreeMemoryShrinksAsObjectsAreStored) {
    CK_TOKEN_INFO before = TokenInfo();
    EXPECT_EQ(before.ulTotalPublicMemory, 64u * 1024);
    EXPECT_EQ(before.ulFreePublicMemory, before.ulTotalPublicMemory);
    CK_SESSION_HANDLE s = Open();
    MakeData(s, "file", std::string(1000, 'x'));
    CK_TOKEN_INFO after = TokenInfo();
    // The drop must exceed the 1000 value bytes, so the label and other overhead have to be
    // charged as well.
    EXPECT_LT(after.ulFreePublicMemory, before.ulFreePublicMemory - 1000);
    EXPECT_EQ(after.ulFreePrivateMemory, before.ulFreePrivateMemory);
    ASSERT_EQ(Login(s), CKR_OK);
    MakeData(s, "secret", std::string(500, 'y'), true, true);
    EXPECT_LT(TokenInfo().ulFreePrivateMemory, before.ulFreePrivateMemory - 500);
    // Session objects take no token memory.
    MakeData(s, "scratch", std::string(500, 'z'), false);
    EXPECT_EQ(TokenInfo().ulFreePublicMemory, after.ulFreePublicMemory);
}

TEST_F(ModuleTest, FullTokenRefusesObjects) {
    kst::TokenSettings t;
    t.label = "KAVO TEST";
    t.totalPublicMemory = 600;
    ASSERT_EQ(Store().Admin().UpdateToken(1, t), CKR_OK);
    CK_SESSION_HANDLE s = Open();
    MakeData(s, "a", std::string(300, 'a'));
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    std::string big(300, 'b');
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                           {CKA_TOKEN, &yes, 1},
                           {CKA_VALUE, big.data(), static_cast<CK_ULONG>(big.size())}};
    CK_OBJECT_HANDLE h = 0;
    CK_ULONG freeBefore = TokenInfo().ulFreePublicMemory;
    EXPECT_EQ(f->C_CreateObject(s, tmpl, std::size(tmpl), &h), CKR_DEVICE_MEMORY);
    EXPECT_EQ(TokenInfo().ulFreePublicMemory, freeBefore);
    CK_OBJECT_CLASS data = CKO_DATA;
    EXPECT_TRUE(Find(s, {{CKA_CLASS, &data, sizeof data}}).size() == 1);
}

TEST_F(ModuleTest, ConfiguredFiguresAreReported) {
    kst::TokenSettings t;
    t.label = "KAVO TEST";
    t.hardware = CK_VERSION{3, 0};
    // With no known total there is nothing to subtract from, so the free figure must read as
    // unavailable too, not as a number.
    t.totalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    t.extraMechanisms = {CKM_KAVO_EXT_29};
    t.listSsf = false;
    ASSERT_EQ(Store().Admin().UpdateToken(1, t), CKR_OK);
    CK_TOKEN_INFO ti = TokenInfo();
    EXPECT_EQ(ti.hardwareVersion.major, 3);
    EXPECT_EQ(ti.ulTotalPublicMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(ti.ulFreePublicMemory, CK_UNAVAILABLE_INFORMATION);
    CK_ULONG n = 0;
    ASSERT_EQ(f->C_GetMechanismList(1, nullptr, &n), CKR_OK);
    std::vector<CK_MECHANISM_TYPE> list(n);
    ASSERT_EQ(f->C_GetMechanismList(1, list.data(), &n), CKR_OK);
    auto has = [&](CK_MECHANISM_TYPE m) {
        return std::find(list.begin(), list.end(), m) != list.end();
    };
    EXPECT_TRUE(has(CKM_RSA_PKCS));
    EXPECT_TRUE(has(CKM_KAVO_EXT_29));
    EXPECT_FALSE(has(CKM_KAVO_SSF_TYPE));
    EXPECT_FALSE(has(CKM_KAVO_SSF_ECB));
    CK_MECHANISM_INFO mi{};
    // A mechanism left out of the list must also be refused when asked for by type.
    EXPECT_EQ(f->C_GetMechanismInfo(1, CKM_KAVO_SSF_ECB, &mi), CKR_MECHANISM_INVALID);
    ASSERT_EQ(f->C_GetMechanismInfo(1, CKM_RSA_PKCS, &mi), CKR_OK);
    EXPECT_EQ(mi.flags, CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_VERIFY | CKF_WRAP | CKF_UNWRAP);
}

TEST_F(ModuleTest, MechanismListLengthQuery) {
    CK_ULONG n = 0;
    ASSERT_EQ(f->C_GetMechanismList(1, nullptr, &n), CKR_OK);
    std::vector<CK_MECHANISM_TYPE> list(n);
    // One entry short: the call must fail and report the full count, as the slot list does.
    CK_ULONG small = n - 1;
    EXPECT_EQ(f->C_GetMechanismList(1, list.data(), &small), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, n);
    ASSERT_EQ(f->C_GetMechanismList(1, list.data(), &n), CKR_OK);
    EXPECT_NE(std::find(list.begin(), list.end(), CKM_KAVO_SSF_TYPE), list.end());
    EXPECT_EQ(f->C_GetMechanismList(9, list.data(), &n), CKR_SLOT_ID_INVALID);
}

}  // namespace
}  // namespace kstest
