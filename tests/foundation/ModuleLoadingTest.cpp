// Loading the token module: absent, without the auxiliary list, and the
// one C_Initialize. Cases that need the shipped library without a module
// (or with another one) load a copy of it from a directory of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kavokey_mp.h"
#include "tests/support/FreshLibrary.h"
#include "tests/support/LibraryCopy.h"
#include "tests/support/Os.h"
#include "tests/support/SoftTokenControl.h"
#include "tests/support/TestStore.h"
#include "token/DeviceList.h"

using kavotest::LibraryExports;

namespace {

enum Failure {
    kCountResult = 20,
    kCountWritten,
    kFirstMessage,
    kMessage,
    kOpenCard,
    kOpenCardOutput,
    kOpenSpecCard,
    kOpenCardByIndex,
    kModuleAdded,
    kControls,
    kModuleCalled,
};

// What every export answers when the library has no usable module; 0 when
// all is as it should be, else the first failure.
int CheckNoModule(const LibraryExports &lib) {
    unsigned int count = 77;
    if (lib.getCardCount(&count) != LAYER_ERR_NO_MODULE) return kCountResult;
    if (count != 77) return kCountWritten;
    if (std::string(lib.getLastErrorMsg()) != "Please check pkcs#11 CKR_XXXX") return kMessage;
    CardHandle card = reinterpret_cast<CardHandle>(&count);
    if (lib.openCard(&card) != KEY_ERR_NO_KEY) return kOpenCard;
    if (card != nullptr) return kOpenCardOutput;
    if (lib.openSpecCard(&card, kavotest::TestToken().label.c_str()) != KEY_ERR_NO_KEY) {
        return kOpenSpecCard;
    }
    if (lib.openCardByIndex(&card, 0) != KEY_ERR_PARAM) return kOpenCardByIndex;
    return 0;
}

// Under AddressSanitizer dlopen is interposed, and the loader may resolve
// a bare name with the test program's run path, whose directory holds the
// module: the library copy would find it there. The native and Windows runs
// cover these cases.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WHERE_DLOPEN_IS_INTERPOSED() GTEST_SKIP() << "dlopen interposed by the sanitizer"
#else
#define SKIP_WHERE_DLOPEN_IS_INTERPOSED() (void)0
#endif

}  // namespace

TEST(ModuleLoading, ModuleFileAbsent) {
    SKIP_WHERE_DLOPEN_IS_INTERPOSED();
    kavotest::TestStore store;
    int rc = kavotest::RunWithFreshLibrary("", [](const LibraryExports &lib) {
        // The first call of all constructs the one object.
        if (std::string(lib.getLastErrorMsg()) != "Please check pkcs#11 CKR_XXXX") {
            return static_cast<int>(kFirstMessage);
        }
        return CheckNoModule(lib);
    });
    EXPECT_EQ(rc, 0);
}

TEST(ModuleLoading, ModulePutInPlaceLaterIsNotLoaded) {
    SKIP_WHERE_DLOPEN_IS_INTERPOSED();
    kavotest::TestStore store;
    int rc = kavotest::RunWithFreshLibrary("", [](const LibraryExports &lib) {
        unsigned int count = 0;
        if (lib.getCardCount(&count) != LAYER_ERR_NO_MODULE) return static_cast<int>(kCountResult);
        if (!lib.addModule()) return static_cast<int>(kModuleAdded);
        return CheckNoModule(lib);
    });
    EXPECT_EQ(rc, 0);
}

TEST(ModuleLoading, ModuleWithoutAuxiliaryListIsNotUsed) {
    kavotest::TestStore store;
    // The module records from its first call on, before the test could
    // turn recording on.
    kavotest::SetEnvironment("KAVO_SOFTTOKEN_RECORD", "1");
    int rc =
        kavotest::RunWithFreshLibrary(kavotest::NoAuxModuleDir(), [](const LibraryExports &lib) {
            int failure = CheckNoModule(lib);
            if (failure != 0) return failure;
            kavotest::SoftTokenControl control(lib.module());
            if (!control.Available()) return static_cast<int>(kControls);
            // No PKCS#11 function is called, not even C_GetFunctionList.
            return control.CallLog().empty() ? 0 : static_cast<int>(kModuleCalled);
        });
    EXPECT_EQ(rc, 0);
}

TEST(ModuleLoading, ShippedLibraryWithModuleFindsTheToken) {
    kavotest::TestStore store;
    int rc = kavotest::RunWithFreshLibrary(kavotest::BinDir(), [](const LibraryExports &lib) {
        unsigned int count = 0;
        if (lib.getCardCount(&count) != KEY_OK || count != 1) return static_cast<int>(kCountResult);
        CardHandle card = nullptr;
        if (lib.openCard(&card) != KEY_OK || card == nullptr) return static_cast<int>(kOpenCard);
        std::free(card);  // the caller's to free
        return 0;
    });
    EXPECT_EQ(rc, 0);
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
            control.ResetRecord();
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
            control.ResetRecord();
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

// KAVOKEY_MODULE names the module file by its full path instead of the one
// beside the library, and is read when the library is loaded: changing it
// afterwards (before the first call constructs the one object) changes
// nothing.
struct ModuleOverrideCase {
    const char *name;
    std::string besideLibrary;  // directory of the module beside it, or ""
    std::string overridePath;   // KAVOKEY_MODULE at load
    bool ready;                 // whether the named module is used
    std::string bridgeTarget;   // KAVOBRIDGE_TARGET, for the bridge module
};

TEST(ModuleLoading, KavokeyModuleNamesTheModuleReadOnceAtLoad) {
    const std::string name = platform::TokenModuleFileName();
    const std::string softToken = kavotest::BinDir() + "/" + name;
    const std::string bridge = kavotest::BridgeModulePath();
    std::vector<ModuleOverrideCase> cases = {
        {"full module, none beside", "", softToken, true, ""},
        {"module without the list wins over one beside", kavotest::BinDir(),
         kavotest::NoAuxModuleDir() + "/" + name, false, ""},
        {"missing file is not replaced by the one beside", kavotest::BinDir(),
         kavotest::BinDir() + "/no-such-module", false, ""},
    };
    if (!bridge.empty()) {
        cases.push_back({"the bridge over the soft token", "", bridge, true, softToken});
        cases.push_back({"the bridge over a target that does not load", kavotest::BinDir(), bridge,
                         false, kavotest::BinDir() + "/no-such-module"});
        cases.push_back({"the bridge over itself", kavotest::BinDir(), bridge, false, bridge});
#ifdef _WIN32
        // On Windows the bridge has no default target.
        cases.push_back(
            {"the bridge without a named target", kavotest::BinDir(), bridge, false, ""});
#endif
    }
    for (const ModuleOverrideCase &c : cases) {
        SCOPED_TRACE(c.name);
        kavotest::TestStore store;
        kavotest::SetEnv("KAVOKEY_MODULE", c.overridePath.c_str());
        kavotest::SetEnv("KAVOBRIDGE_TARGET", c.bridgeTarget.c_str());
        const bool ready = c.ready;
        int rc = kavotest::RunWithFreshLibrary(c.besideLibrary, [ready](const LibraryExports &lib) {
            // Too late: the library read the variable when it was loaded.
            kavotest::SetEnv("KAVOKEY_MODULE", "");
            unsigned int count = 0;
            int result = lib.getCardCount(&count);
            if (ready) return result == KEY_OK && count == 1 ? 0 : static_cast<int>(kCountResult);
            return CheckNoModule(lib);
        });
        kavotest::SetEnv("KAVOKEY_MODULE", "");
        kavotest::SetEnv("KAVOBRIDGE_TARGET", "");
        EXPECT_EQ(rc, 0);
    }
}
