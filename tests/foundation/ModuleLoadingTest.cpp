// Loading the token module: absent, without the auxiliary list, and the
// one C_Initialize. Cases that need the shipped library without a module
// (or with another one) load a copy of it from a directory of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kavokey_mp.h"
#include "tests/support/LibraryCopy.h"
#include "tests/support/Os.h"
#include "tests/support/SoftTokenControl.h"
#include "tests/support/TestStore.h"
#include "token/DeviceList.h"

using kavotest::LibraryCopy;

namespace {

using GetCardCountFn = int(KAVO_API *)(unsigned int *);
using GetLastErrorMsgFn = const char *(KAVO_API *)(void);
using OpenCardFn = int(KAVO_API *)(CardHandle *);
using OpenSpecCardFn = int(KAVO_API *)(CardHandle *, const char *);
using OpenCardByIndexFn = int(KAVO_API *)(CardHandle *, int);

struct Exports {
    explicit Exports(const LibraryCopy &lib)
        : getCardCount(lib.Export<GetCardCountFn>("GetCardCount")),
          getLastErrorMsg(lib.Export<GetLastErrorMsgFn>("GetLastErrorMsg")),
          openCard(lib.Export<OpenCardFn>("OpenCard")),
          openSpecCard(lib.Export<OpenSpecCardFn>("OpenSpecCard")),
          openCardByIndex(lib.Export<OpenCardByIndexFn>("OpenCardByIndex")) {}
    bool Complete() const {
        return getCardCount && getLastErrorMsg && openCard && openSpecCard && openCardByIndex;
    }
    GetCardCountFn getCardCount;
    GetLastErrorMsgFn getLastErrorMsg;
    OpenCardFn openCard;
    OpenSpecCardFn openSpecCard;
    OpenCardByIndexFn openCardByIndex;
};

// What every export answers when the library has no usable module.
void ExpectNoModule(const Exports &lib) {
    unsigned int count = 77;
    EXPECT_EQ(lib.getCardCount(&count), LAYER_ERR_NO_MODULE);
    EXPECT_EQ(count, 77u);
    EXPECT_STREQ(lib.getLastErrorMsg(), "Please check pkcs#11 CKR_XXXX");
    CardHandle card = reinterpret_cast<CardHandle>(&count);
    EXPECT_EQ(lib.openCard(&card), KEY_ERR_NO_KEY);
    EXPECT_EQ(card, nullptr);
    EXPECT_EQ(lib.openSpecCard(&card, kavotest::TestToken().label.c_str()), KEY_ERR_NO_KEY);
    EXPECT_EQ(lib.openCardByIndex(&card, 0), KEY_ERR_PARAM);
}

}  // namespace

TEST(ModuleLoading, ModuleFileAbsent) {
    kavotest::TestStore store;
    LibraryCopy lib;
    ASSERT_TRUE(lib.Load());
    Exports exports(lib);
    ASSERT_TRUE(exports.Complete());
    EXPECT_STREQ(exports.getLastErrorMsg(), "Please check pkcs#11 CKR_XXXX")
        << "first call, module missing";
    ExpectNoModule(exports);
}

TEST(ModuleLoading, ModulePutInPlaceLaterIsNotLoaded) {
    kavotest::TestStore store;
    LibraryCopy lib;
    ASSERT_TRUE(lib.Load());
    Exports exports(lib);
    ASSERT_TRUE(exports.Complete());
    unsigned int count = 0;
    EXPECT_EQ(exports.getCardCount(&count), LAYER_ERR_NO_MODULE);
    ASSERT_TRUE(lib.AddModule(kavotest::BinDir()));
    ExpectNoModule(exports);
}

TEST(ModuleLoading, ModuleWithoutAuxiliaryListIsNotUsed) {
    kavotest::TestStore store;
    LibraryCopy lib(kavotest::NoAuxModuleDir());
    ASSERT_TRUE(lib.Load());
    Exports exports(lib);
    ASSERT_TRUE(exports.Complete());
    ExpectNoModule(exports);
    // The module the copy loaded: same file, same loaded module.
    platform::ModuleHandle module =
        platform::LoadModule((lib.Dir() + "/" + platform::TokenModuleFileName()).c_str());
    ASSERT_NE(module, nullptr);
    kavotest::SoftTokenControl control(module);
    ASSERT_TRUE(control.Available());
    EXPECT_EQ(control.CallLog(), std::vector<std::string>{}) << "no PKCS#11 function is called";
    platform::FreeModule(module);
}

TEST(ModuleLoading, ShippedLibraryWithModuleFindsTheToken) {
    kavotest::TestStore store;
    LibraryCopy lib(kavotest::BinDir());
    ASSERT_TRUE(lib.Load());
    Exports exports(lib);
    ASSERT_TRUE(exports.Complete());
    unsigned int count = 0;
    EXPECT_EQ(exports.getCardCount(&count), KEY_OK);
    EXPECT_EQ(count, 1u);
    CardHandle card = nullptr;
    EXPECT_EQ(exports.openCard(&card), KEY_OK);
    EXPECT_NE(card, nullptr);
    std::free(card);  // the caller's to free
}

// C_Initialize runs once, whatever it answers, however many operations
// follow; and its answer does not make the module unusable to the layer.
TEST(ModuleLoading, InitializeCalledExactlyOnce) {
    const CK_RV answers[] = {CKR_OK, CKR_CRYPTOKI_ALREADY_INITIALIZED, CKR_GENERAL_ERROR};
    for (CK_RV answer : answers) {
        SCOPED_TRACE(answer);
        int rc = kavotest::RunInChild([answer] {
            kavotest::TestStore store;
            kavotest::SoftTokenControl control;
            if (!control.Available()) return 10;
            if (answer != CKR_OK) control.SetFault("C_Initialize", answer);
            unsigned int count = 0;
            for (int i = 0; i < 3; ++i) {
                if (GetCardCount(&count) == LAYER_ERR_NO_MODULE) return 11;
            }
            CardHandle card = nullptr;
            OpenCard(&card);
            if (control.CallCount("C_Initialize") != 1) return 12;
            return 0;
        });
        EXPECT_EQ(rc, 0) << "10: no controls, 11: module refused, 12: C_Initialize count";
    }
}

// A list function that fails leaves the layer not ready; the next
// operation tries again.
TEST(ModuleLoading, FailingListFunctionIsTriedAgain) {
    const char *const functions[] = {"C_GetFunctionList", "E_GetAuxFunctionList"};
    for (const char *function : functions) {
        SCOPED_TRACE(function);
        int rc = kavotest::RunInChild([function] {
            kavotest::TestStore store;
            kavotest::SoftTokenControl control;
            if (!control.Available()) return 10;
            control.SetFault(function, CKR_GENERAL_ERROR, true);
            unsigned int count = 0;
            if (GetCardCount(&count) != LAYER_ERR_NO_MODULE) return 11;
            if (control.CallCount("C_Initialize") != 0) return 12;
            if (GetCardCount(&count) != KEY_OK || count != 1) return 13;
            if (control.CallCount("C_Initialize") != 1) return 14;
            return 0;
        });
        EXPECT_EQ(rc, 0) << "11: fault not seen, 12/14: C_Initialize count, 13: no retry";
    }
}
