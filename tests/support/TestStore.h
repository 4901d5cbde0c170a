// A fresh soft token store in a temporary directory, described by a list of
// slots, and made the store of the module through KAVO_SOFTTOKEN_DIR. Make
// it before the first library call of the test (the module reads the
// setting when it is loaded). The directory is removed at the end.
//
// When KAVO_TEST_SOFTHSM2_UTIL names SoftHSM2's softhsm2-util (the suites
// run over the bridge with SoftHSM2 as its target), the tokens are made in
// a SoftHSM2 token directory of the test's own instead (SOFTHSM2_CONF), by
// label and with the same PINs. What only the soft token can arrange (slot
// numbers, serial numbers, absent or blank tokens, hot plug, the store's
// administration and the test controls) then skips the case.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

#include "softtoken/admin/StoreAdmin.h"

namespace kavotest {

// PINs the test tokens are initialised with.
extern const char *const kUserPin;
extern const char *const kSoPin;

struct TestToken {
    CK_SLOT_ID slot = 1;
    std::string label = "KAVO TEST";
    std::string serial;  // empty: derived from the slot ID
    bool removable = true;
    bool present = true;
    bool initialised = true;  // initialised with label, kSoPin and kUserPin
};

class TestStore {
public:
    // One removable slot 1 holding an initialised token "KAVO TEST".
    TestStore();
    explicit TestStore(const std::vector<TestToken> &tokens);
    ~TestStore();
    TestStore(const TestStore &) = delete;
    TestStore &operator=(const TestStore &) = delete;

    kst::StoreAdmin &Admin();
    const std::string &Dir() const { return m_dir; }
    // Hot plug of a slot's token; fails the test when the store refuses.
    void SetPresent(CK_SLOT_ID slot, bool present);
    // Adds a slot (with an initialised token when tok.initialised).
    void Add(const TestToken &tok);

private:
    std::string m_dir;
    kst::StoreAdmin m_admin;
};

// Whether the tokens are SoftHSM2's (see above).
bool OverSoftHsm2();
// Ends the case as skipped: over SoftHSM2, what it needs is the soft
// token's alone. Each case runs in a process of its own.
[[noreturn]] void SkipWithoutSoftToken(const char *what);

// A new empty directory under the system's temporary directory.
std::string MakeTempDir(const char *prefix);
void RemoveTree(const std::string &dir);
void SetEnv(const char *name, const char *value);

}  // namespace kavotest
