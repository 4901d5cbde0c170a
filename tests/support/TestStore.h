// A fresh soft token store in a temporary directory, described by a list of
// slots, and made the store of the module through KAVO_SOFTTOKEN_DIR. Make
// it before the first library call of the test (the module reads the
// setting when it is loaded). The directory is removed at the end.
//
// When the suites run over one of the token stacks of tests/stacks (through
// tests/stacks/run.sh, which sets KAVO_STACK_SCRIPT, KAVO_STACK_DIR and
// KAVO_STACK_NAME), the tokens are made on that stack instead, by its
// script's `token` command: one token a case, found by label, with the same
// PINs. What only the soft token can arrange (slot numbers, serial numbers,
// absent or blank tokens, hot plug, the store's administration and the test
// controls) then skips the case.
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

// Whether the tokens are a token stack's rather than the soft token's (see
// above).
bool OverPeerModule();
// The stack's name ("SoftHSM2", "tpm2-pkcs11", ...), empty over the soft
// token.
std::string PeerModuleName();
// Ends the case as skipped: over a token stack, what it needs is the soft
// token's alone. Each case runs in a process of its own.
[[noreturn]] void SkipWithoutSoftToken(const char *what);

// A new empty directory under the system's temporary directory.
std::string MakeTempDir(const char *prefix);
void RemoveTree(const std::string &dir);
void SetEnv(const char *name, const char *value);

// A runtime directory (XDG_RUNTIME_DIR) of the test process alone, for the
// cases that listen to the traces of every process: the listeners and
// senders of suites running beside it, or of other programs of the user,
// are not in it, so they cannot fill its queue. The process's children
// inherit it. Nothing on Windows, whose debug channel is one per session
// (those cases run alone).
class PrivateRuntimeDir {
public:
    PrivateRuntimeDir();
    ~PrivateRuntimeDir();
    PrivateRuntimeDir(const PrivateRuntimeDir &) = delete;
    PrivateRuntimeDir &operator=(const PrivateRuntimeDir &) = delete;

private:
    std::string m_dir;
};

}  // namespace kavotest
