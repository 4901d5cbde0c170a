#include "tests/support/TestStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/Os.h"

namespace kavotest {

const char *const kUserPin = "246810";
const char *const kSoPin = "13579135";

std::string MakeTempDir(const char *prefix) {
    static std::atomic<unsigned> serial{0};
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path dir = base / (std::string(prefix) + "-" + std::to_string(CurrentPid()) + "-" +
                               std::to_string(serial++));
        if (fs::create_directory(dir, ec)) return dir.string();
    }
    ADD_FAILURE() << "cannot create a temporary directory under " << base.string();
    return std::string();
}

void RemoveTree(const std::string &dir) {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void SetEnv(const char *name, const char *value) { SetEnvironment(name, value); }

TestStore::TestStore() : TestStore(std::vector<TestToken>{TestToken{}}) {}

TestStore::TestStore(const std::vector<TestToken> &tokens)
    : m_dir(MakeTempDir("kavotest-store")), m_admin(m_dir + "/store") {
    SetEnv("KAVO_SOFTTOKEN_DIR", m_admin.Dir().c_str());
    EXPECT_EQ(m_admin.Create(false), CKR_OK) << "store in " << m_admin.Dir();
    for (const TestToken &tok : tokens) Add(tok);
}

TestStore::~TestStore() { RemoveTree(m_dir); }

void TestStore::Add(const TestToken &tok) {
    kst::SlotSettings slot;
    slot.id = tok.slot;
    slot.removable = tok.removable;
    // A token is initialised while it is in its slot.
    slot.present = tok.present || tok.initialised;
    slot.token.label = tok.label;
    slot.token.serial = tok.serial;
    EXPECT_EQ(m_admin.AddSlot(slot), CKR_OK) << "slot " << tok.slot;
    if (tok.initialised) {
        EXPECT_EQ(m_admin.InitToken(tok.slot, tok.label, kSoPin, kUserPin), CKR_OK)
            << "token in slot " << tok.slot;
        if (!tok.present) SetPresent(tok.slot, false);
    }
}

void TestStore::SetPresent(CK_SLOT_ID slot, bool present) {
    EXPECT_EQ(m_admin.SetPresent(slot, present), CKR_OK) << "slot " << slot;
}

}  // namespace kavotest

// Card handles belong to the caller and the library never frees them; the
// suites open many and keep them to the end of the process, which the leak
// checker would otherwise report. Defined here, in a file every suite
// links, so that the checker finds it.
extern "C" const char *__lsan_default_suppressions() { return "leak:OpenCardWith\n"; }
