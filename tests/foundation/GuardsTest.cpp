// The session and search guards the layer operations use.
#include <gtest/gtest.h>

#include "kavokey_mp.h"
#include "tests/support/SoftTokenControl.h"
#include "tests/support/TestStore.h"
#include "token/DeviceList.h"
#include "token/FindGuard.h"
#include "token/SessionGuard.h"

namespace {

// PKCS#11 requires CKF_SERIAL_SESSION on every C_OpenSession; CKF_RW_SESSION asks for a read/write
// session.
constexpr CK_FLAGS kFlags = CKF_RW_SESSION | CKF_SERIAL_SESSION;

// Opens a session on slot 1 with no guard around it, so the caller must hand it to one or close
// it.
CK_SESSION_HANDLE OpenOne(CK_FUNCTION_LIST_PTR p11) {
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(p11->C_OpenSession(1, kFlags, nullptr, nullptr, &h), CKR_OK);
    return h;
}

// Any error from the token counts as not open.
bool IsOpen(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE h) {
    CK_SESSION_INFO info;
    return p11->C_GetSessionInfo(h, &info) == CKR_OK;
}

}  // namespace

TEST(Guards, SessionClosedAtScopeEndUnlessReleased) {
    kavotest::TestStore store;
    CDeviceList &devices = *GetDeviceList();
    ASSERT_TRUE(devices.EnsureFunctionLists());
    CK_FUNCTION_LIST_PTR p11 = devices.Functions();
    CK_SESSION_HANDLE closed = 0, kept = 0;
    {
        CSessionGuard guard(devices);
        ASSERT_EQ(p11->C_OpenSession(1, kFlags, nullptr, nullptr, guard.Out()), CKR_OK);
        // Both handles are copied out because the guards are gone when the checks run.
        closed = guard.Get();
        // The guard takes over a session that is already open; Release gives it back, and the
        // guard's end then leaves it alone.
        CSessionGuard keeper(devices, OpenOne(p11));
        kept = keeper.Release();
    }
    EXPECT_FALSE(IsOpen(p11, closed));
    EXPECT_TRUE(IsOpen(p11, kept));
    devices.SetLayerError(KEY_ERR_NO_KEY);
    {
        // Closes the session kept above, this time by an explicit call that returns the token's
        // answer.
        CSessionGuard guard(devices, kept);
        EXPECT_EQ(guard.Close(), CKR_OK);
    }
    EXPECT_EQ(devices.GetLayerError(), KEY_ERR_NO_KEY) << "closing leaves the layer's error";
}

TEST(Guards, SearchEndsOnceWhateverThePath) {
    kavotest::TestStore store;
    CDeviceList &devices = *GetDeviceList();
    ASSERT_TRUE(devices.EnsureFunctionLists());
    CK_FUNCTION_LIST_PTR p11 = devices.Functions();
    kavotest::SoftTokenControl control;
    CSessionGuard session(devices, OpenOne(p11));
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}};

    control.ResetRecord();
    {
        CFindGuard search(devices, session.Get(), tmpl, std::size(tmpl));
        ASSERT_EQ(search.InitResult(), CKR_OK);
        CK_OBJECT_HANDLE found[4];
        CK_ULONG n = 99;
        EXPECT_EQ(search.Next(found, 4, &n), CKR_OK);
        EXPECT_EQ(n, 0u);
    }
    EXPECT_EQ(control.CallCount("C_FindObjectsFinal"), 1u) << "ended by the scope";

    control.ResetRecord();
    {
        CFindGuard search(devices, session.Get(), tmpl, std::size(tmpl));
        EXPECT_EQ(search.Finish(), CKR_OK);
        // The session is free for the next search at once.
        CFindGuard next(devices, session.Get(), tmpl, std::size(tmpl));
        EXPECT_EQ(next.InitResult(), CKR_OK);
    }
    EXPECT_EQ(control.CallCount("C_FindObjectsFinal"), 2u) << "each search ended once";

    control.ResetRecord();
    control.SetFault("C_FindObjectsInit", CKR_DEVICE_ERROR, true);
    {
        CFindGuard search(devices, session.Get(), tmpl, std::size(tmpl));
        EXPECT_EQ(search.InitResult(), CKR_DEVICE_ERROR);
        CK_OBJECT_HANDLE found[1];
        CK_ULONG n = 0;
        EXPECT_EQ(search.Next(found, 1, &n), CKR_DEVICE_ERROR);
    }
    EXPECT_EQ(control.CallCount("C_FindObjectsFinal"), 0u) << "a search never started is not ended";

    control.ResetRecord();
    control.SetFault("C_FindObjectsInit", CKR_DEVICE_ERROR, true);
    {
        CFindGuard search(devices, session.Get(), tmpl, std::size(tmpl), CFindGuard::EndAlways);
        EXPECT_EQ(search.InitResult(), CKR_DEVICE_ERROR);
        EXPECT_EQ(search.Finish(), CKR_OK);
    }
    EXPECT_EQ(control.CallCount("C_FindObjectsFinal"), 1u) << "ended although it never started";
    {
        CFindGuard search(devices, session.Get(), tmpl, std::size(tmpl), CFindGuard::EndAlways);
        EXPECT_EQ(search.InitResult(), CKR_OK) << "the failed search left the session free";
    }
}
