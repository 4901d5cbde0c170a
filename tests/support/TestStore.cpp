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

#ifndef _WIN32
PrivateRuntimeDir::PrivateRuntimeDir() : m_dir(MakeTempDir("kavotest-run")) {
    SetEnvironment("XDG_RUNTIME_DIR", m_dir.c_str());
}
PrivateRuntimeDir::~PrivateRuntimeDir() { RemoveTree(m_dir); }
#else
PrivateRuntimeDir::PrivateRuntimeDir() {}
PrivateRuntimeDir::~PrivateRuntimeDir() {}
#endif

namespace {

// The stack the suites run over, named by tests/stacks/run.sh.
const char *StackSetting(const char *name) {
    const char *v = std::getenv(name);
    return v != nullptr && v[0] != '\0' ? v : nullptr;
}

// The directory of the latest store, removed when a case is skipped.
std::string g_lastStoreDir;

// A word for the shell, in single quotes.
std::string Quoted(const std::string &word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One initialised token per entry (found by label) on the stack, made in
// `dir` by the stack script's token command; the lines NAME=value it
// prints (where the module finds the token) go into the environment.
void MakeStackTokens(const std::string &dir, const std::vector<TestToken> &tokens) {
    // A stack numbers its slots itself and lists them in an order of its
    // own: the one token of slot 1, as most cases have it, is the one made.
    if (tokens.size() != 1 || tokens[0].slot != 1)
        SkipWithoutSoftToken("tokens in slots of the numbers and order it gives");
    const TestToken &tok = tokens[0];
    if (!tok.present || !tok.initialised || !tok.serial.empty())
        SkipWithoutSoftToken("an absent or blank token, or a serial number of its own");
    const std::string command = Quoted(StackSetting("KAVO_STACK_SCRIPT")) + " token " +
                                Quoted(StackSetting("KAVO_STACK_DIR")) + " " +
                                Quoted(dir + "/stack") + " " + Quoted(tok.label) + " " +
                                Quoted(kSoPin) + " " + Quoted(kUserPin);
    std::string out;
    ASSERT_EQ(RunCommand(command, &out), 0) << command << "\n" << out;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        const size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0)
            SetEnv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str());
        start = end + 1;
    }
}

}  // namespace

bool OverPeerModule() {
    return StackSetting("KAVO_STACK_SCRIPT") != nullptr &&
           StackSetting("KAVO_STACK_DIR") != nullptr;
}

std::string PeerModuleName() {
    if (!OverPeerModule()) return std::string();
    const char *name = StackSetting("KAVO_STACK_NAME");
    return name != nullptr ? name : "a token stack";
}

void SkipWithoutSoftToken(const char *what) {
    std::printf("[  SKIPPED ] over %s: the case needs %s\n", PeerModuleName().c_str(), what);
    std::fflush(stdout);
    RemoveTree(g_lastStoreDir);
    std::_Exit(0);
}

TestStore::TestStore() : TestStore(std::vector<TestToken>{TestToken{}}) {}

TestStore::TestStore(const std::vector<TestToken> &tokens)
    : m_dir(MakeTempDir("kavotest-store")), m_admin(m_dir + "/store") {
    g_lastStoreDir = m_dir;
    if (OverPeerModule()) {
        MakeStackTokens(m_dir, tokens);
        return;
    }
    SetEnv("KAVO_SOFTTOKEN_DIR", m_admin.Dir().c_str());
    EXPECT_EQ(m_admin.Create(false), CKR_OK) << "store in " << m_admin.Dir();
    for (const TestToken &tok : tokens) Add(tok);
}

TestStore::~TestStore() { RemoveTree(m_dir); }

kst::StoreAdmin &TestStore::Admin() {
    if (OverPeerModule()) SkipWithoutSoftToken("the soft token store's administration");
    return m_admin;
}

void TestStore::Add(const TestToken &tok) {
    if (OverPeerModule()) SkipWithoutSoftToken("a slot added to the soft token");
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
    if (OverPeerModule()) SkipWithoutSoftToken("a token put in or taken out");
    EXPECT_EQ(m_admin.SetPresent(slot, present), CKR_OK) << "slot " << slot;
}

}  // namespace kavotest

// Card handles belong to the caller and the library never frees them; the
// suites open many and keep them to the end of the process, which the leak
// checker would otherwise report. Defined here, in a file every suite
// links, so that the checker finds it.
extern "C" const char *__lsan_default_suppressions() { return "leak:OpenCardWith\n"; }
