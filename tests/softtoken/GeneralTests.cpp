// Module start and stop, the function list and the test controls.
#include <cstring>
#include <fstream>

#include "platform/ModuleLoader.h"
#include "tests/softtoken/ModuleFixture.h"

namespace kstest {
namespace {

class NotStartedTest : public ModuleTest {
protected:
    bool InitializeFirst() const override { return false; }
};

TEST_F(NotStartedTest, CallsBeforeInitializeAreRefused) {
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
}

TEST_F(NotStartedTest, StoreThatCannotBeMadeIsReportedByTheCallsThatNeedIt) {
    std::string blocker = Store().Dir() + "/plain-file";
    std::ofstream(blocker) << "not a directory";
    kavotest::SetEnv("KAVO_SOFTTOKEN_DIR", (blocker + "/store").c_str());
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_DEVICE_ERROR);
    CK_INFO info{};
    EXPECT_EQ(f->C_GetInfo(&info), CKR_OK);
}

TEST_F(NotStartedTest, InitializeArgumentsAreChecked) {
    CK_C_INITIALIZE_ARGS args{};
    int reserved = 0;
    args.pReserved = &reserved;
    EXPECT_EQ(f->C_Initialize(&args), CKR_ARGUMENTS_BAD);
    args = CK_C_INITIALIZE_ARGS{};
    args.CreateMutex = [](CK_VOID_PTR_PTR) -> CK_RV { return CKR_OK; };
    EXPECT_EQ(f->C_Initialize(&args), CKR_ARGUMENTS_BAD);  // only one of four
    args = CK_C_INITIALIZE_ARGS{};
    args.flags = CKF_OS_LOCKING_OK;
    EXPECT_EQ(f->C_Initialize(&args), CKR_OK);
}

TEST_F(ModuleTest, InfoAndUnsupportedFunctions) {
    CK_INFO info{};
    ASSERT_EQ(f->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(info.cryptokiVersion.minor, 40);
    EXPECT_EQ(f->C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);
    CK_SESSION_HANDLE s = Open();
    EXPECT_EQ(f->C_DeriveKey(s, nullptr, 0, nullptr, 0, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(ModuleTest, EveryFunctionListEntryIsSet) {
    EXPECT_EQ(f->version.major, 2);
    EXPECT_EQ(f->version.minor, 40);
    // The entries follow the version, one pointer each, C_WaitForSlotEvent last.
    const char *first = reinterpret_cast<const char *>(&f->C_Initialize);
    const char *last = reinterpret_cast<const char *>(&f->C_WaitForSlotEvent);
    size_t n = static_cast<size_t>(last - first) / sizeof(CK_C_Initialize) + 1;
    ASSERT_EQ(n, 68u);
    for (size_t i = 0; i < n; ++i) {
        void *entry = nullptr;
        std::memcpy(&entry, first + i * sizeof(CK_C_Initialize), sizeof entry);
        EXPECT_NE(entry, nullptr) << "entry " << i;
    }
}

TEST_F(ModuleTest, FinalizeEndsSessionsAndLogin) {
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    Restart();
    CK_SESSION_INFO info{};
    EXPECT_EQ(f->C_GetSessionInfo(s, &info), CKR_SESSION_HANDLE_INVALID);
    CK_SESSION_HANDLE s2 = Open();
    ASSERT_EQ(f->C_GetSessionInfo(s2, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
}

struct Controls {
    KST_SetFault_t setFault;
    KST_ClearFaults_t clear;
    KST_CallCount_t count;
    KST_CallLog_t log;
    KST_ResetRecord_t reset;
    KST_SetRecording_t record;
};

class ControlTest : public ModuleTest {
protected:
    Controls C() {
        return {reinterpret_cast<KST_SetFault_t>(Symbol("KST_SetFault")),
                reinterpret_cast<KST_ClearFaults_t>(Symbol("KST_ClearFaults")),
                reinterpret_cast<KST_CallCount_t>(Symbol("KST_CallCount")),
                reinterpret_cast<KST_CallLog_t>(Symbol("KST_CallLog")),
                reinterpret_cast<KST_ResetRecord_t>(Symbol("KST_ResetRecord")),
                reinterpret_cast<KST_SetRecording_t>(Symbol("KST_SetRecording"))};
    }
    // The module stays loaded from test to test: leave recording off and no
    // fault set for the next one.
    void TearDown() override {
        Controls c = C();
        c.record(0);
        c.clear();
        ModuleTest::TearDown();
    }
};

TEST_F(ControlTest, FaultOnceFailsOnlyTheNextCall) {
    Controls c = C();
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(c.setFault("C_Login", CKR_DEVICE_ERROR, 1), CKR_OK);
    EXPECT_EQ(Login(s), CKR_DEVICE_ERROR);
    EXPECT_EQ(Login(s), CKR_OK);
}

TEST_F(ControlTest, FaultAlwaysHoldsUntilCleared) {
    Controls c = C();
    ASSERT_EQ(c.setFault("C_OpenSession", CKR_TOKEN_NOT_PRESENT, 0), CKR_OK);
    CK_SESSION_HANDLE s = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &s),
                  CKR_TOKEN_NOT_PRESENT);
    c.clear();
    EXPECT_EQ(f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &s), CKR_OK);
    EXPECT_EQ(c.setFault(nullptr, CKR_OK, 0), CKR_ARGUMENTS_BAD);
}

TEST_F(ControlTest, CallsAreCountedAndLoggedInOrder) {
    Controls c = C();
    c.record(1);
    CK_SESSION_HANDLE s = Open();
    Login(s);
    f->C_Logout(s);
    Login(s);
    EXPECT_EQ(c.count("C_Login"), 2u);
    EXPECT_EQ(c.count("C_Logout"), 1u);
    char buf[256];
    size_t need = c.log(buf, sizeof buf);
    EXPECT_STREQ(buf, "C_OpenSession\nC_Login\nC_Logout\nC_Login\n");
    EXPECT_EQ(need, std::string(buf).size());
    char tiny[5];
    EXPECT_EQ(c.log(tiny, sizeof tiny), need);
    EXPECT_STREQ(tiny, "C_Op");
    c.reset();
    EXPECT_EQ(c.count("C_Login"), 0u);
    EXPECT_EQ(c.log(buf, sizeof buf), 0u);
}

// Every process that loads the module would otherwise keep every call it
// makes, for as long as it runs.
TEST_F(ControlTest, CallsAreRecordedOnlyWhileRecordingIsOnAndTheLogIsBounded) {
    Controls c = C();
    CK_SESSION_HANDLE s = Open();
    Login(s);
    EXPECT_EQ(c.count("C_Login"), 0u) << "recorded before recording was turned on";
    EXPECT_EQ(c.log(nullptr, 0), 0u);

    c.record(1);
    CK_SESSION_INFO info;
    const unsigned long calls = KST_CALL_LOG_MAX / 10;  // "C_GetSessionInfo\n" is 17 bytes
    for (unsigned long i = 0; i < calls; ++i) f->C_GetSessionInfo(s, &info);
    EXPECT_EQ(c.count("C_GetSessionInfo"), calls) << "every call is still counted";
    size_t kept = c.log(nullptr, 0);
    EXPECT_LE(kept, static_cast<size_t>(KST_CALL_LOG_MAX));
    EXPECT_GT(kept, static_cast<size_t>(KST_CALL_LOG_MAX) - 17);

    c.record(0);
    EXPECT_EQ(c.log(nullptr, 0), 0u);
    f->C_Logout(s);
    EXPECT_EQ(c.count("C_Logout"), 0u);
}

TEST(ModuleVariantTest, NoAuxModuleLacksOnlyTheAuxiliaryList) {
    platform::ModuleHandle full = platform::LoadModule(KST_MODULE_PATH);
    platform::ModuleHandle bare = platform::LoadModule(KST_NOAUX_MODULE_PATH);
    ASSERT_NE(full, nullptr);
    ASSERT_NE(bare, nullptr);
    EXPECT_NE(platform::GetSymbol(full, "E_GetAuxFunctionList"), nullptr);
    EXPECT_EQ(platform::GetSymbol(bare, "E_GetAuxFunctionList"), nullptr);
    EXPECT_NE(platform::GetSymbol(bare, "C_GetFunctionList"), nullptr);
    EXPECT_NE(platform::GetSymbol(bare, "KST_SetFault"), nullptr);
    // Nothing of the module's internals leaks out.
    EXPECT_EQ(platform::GetSymbol(full, "_ZN3kst6Module8InstanceEv"), nullptr);
}

}  // namespace
}  // namespace kstest
