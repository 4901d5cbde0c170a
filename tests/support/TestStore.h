// A fresh soft token store in a temporary directory, described by a list of
// slots, and made the store of the module through KAVO_SOFTTOKEN_DIR. Make
// it before the first library call of the test (the module reads the
// setting when it is loaded). The directory is removed at the end.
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

    kst::StoreAdmin &Admin() { return m_admin; }
    const std::string &Dir() const { return m_dir; }
    // Hot plug of a slot's token; fails the test when the store refuses.
    void SetPresent(CK_SLOT_ID slot, bool present);
    // Adds a slot (with an initialised token when tok.initialised).
    void Add(const TestToken &tok);

private:
    std::string m_dir;
    kst::StoreAdmin m_admin;
};

// A new empty directory under the system's temporary directory.
std::string MakeTempDir(const char *prefix);
void RemoveTree(const std::string &dir);
void SetEnv(const char *name, const char *value);

}  // namespace kavotest
