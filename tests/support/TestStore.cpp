#include "tests/support/TestStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

namespace {

const char *SoftHsmUtil() {
    const char *util = std::getenv("KAVO_TEST_SOFTHSM2_UTIL");
    return util != nullptr && util[0] != '\0' ? util : nullptr;
}

// The directory of the latest store, removed when a case is skipped.
std::string g_lastStoreDir;

// A word for the shell, in single quotes.
std::string Quoted(const std::string &word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A SoftHSM2 token directory in `dir`, made SoftHSM2's through
// SOFTHSM2_CONF, with one initialised token per entry (found by label).
void MakeSoftHsmTokens(const std::string &dir, const std::vector<TestToken> &tokens) {
    // SoftHSM2 numbers its slots itself and lists them in an order of its
    // own: the one token of slot 1, as most cases have it, is the one made.
    if (tokens.size() != 1 || tokens[0].slot != 1)
        SkipWithoutSoftToken("tokens in slots of the numbers and order it gives");
    for (const TestToken &tok : tokens) {
        if (!tok.present || !tok.initialised || !tok.serial.empty())
            SkipWithoutSoftToken("an absent or blank token, or a serial number of its own");
    }
    const std::string tokenDir = dir + "/softhsm";
    std::error_code ec;
    std::filesystem::create_directory(tokenDir, ec);
    ASSERT_FALSE(ec) << tokenDir;
    const std::string conf = dir + "/softhsm2.conf";
    {
        std::ofstream out(conf);
        out << "directories.tokendir = " << tokenDir << "\nobjectstore.backend = file\n"
            << "log.level = ERROR\n";
        ASSERT_TRUE(out.good()) << conf;
    }
    SetEnv("SOFTHSM2_CONF", conf.c_str());
    for (const TestToken &tok : tokens) {
        const std::string command = Quoted(SoftHsmUtil()) + " --init-token --free --label " +
                                    Quoted(tok.label) + " --so-pin " + Quoted(kSoPin) + " --pin " +
                                    Quoted(kUserPin) + " >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
}

}  // namespace

bool OverSoftHsm2() { return SoftHsmUtil() != nullptr; }

void SkipWithoutSoftToken(const char *what) {
    std::printf("[  SKIPPED ] over SoftHSM2: the case needs %s\n", what);
    std::fflush(stdout);
    RemoveTree(g_lastStoreDir);
    std::_Exit(0);
}

TestStore::TestStore() : TestStore(std::vector<TestToken>{TestToken{}}) {}

TestStore::TestStore(const std::vector<TestToken> &tokens)
    : m_dir(MakeTempDir("kavotest-store")), m_admin(m_dir + "/store") {
    g_lastStoreDir = m_dir;
    if (OverSoftHsm2()) {
        MakeSoftHsmTokens(m_dir, tokens);
        return;
    }
    SetEnv("KAVO_SOFTTOKEN_DIR", m_admin.Dir().c_str());
    EXPECT_EQ(m_admin.Create(false), CKR_OK) << "store in " << m_admin.Dir();
    for (const TestToken &tok : tokens) Add(tok);
}

TestStore::~TestStore() { RemoveTree(m_dir); }

kst::StoreAdmin &TestStore::Admin() {
    if (OverSoftHsm2()) SkipWithoutSoftToken("the soft token store's administration");
    return m_admin;
}

void TestStore::Add(const TestToken &tok) {
    if (OverSoftHsm2()) SkipWithoutSoftToken("a slot added to the soft token");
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
    if (OverSoftHsm2()) SkipWithoutSoftToken("a token put in or taken out");
    EXPECT_EQ(m_admin.SetPresent(slot, present), CKR_OK) << "slot " << slot;
}

}  // namespace kavotest

// Card handles belong to the caller and the library never frees them; the
// suites open many and keep them to the end of the process, which the leak
// checker would otherwise report. Defined here, in a file every suite
// links, so that the checker finds it.
extern "C" const char *__lsan_default_suppressions() { return "leak:OpenCardWith\n"; }
