/*
 * Gives a test its own copy of the library in a temporary directory, with or without a token
 * module beside it. The constructor copies the files, AddModule can add the module later, and Load
 * must succeed before Export is used, since the symbols are looked up through the handle it sets.
 */
#include "tests/support/LibraryCopy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "tests/support/TestStore.h"

namespace kavotest {

std::string BinDir() { return KAVO_BIN_DIR; }
std::string LibraryFileName() { return KAVO_LIBRARY_FILE; }
std::string NoAuxModuleDir() { return KAVO_NOAUX_DIR; }
#ifdef KAVO_BRIDGE_FILE
std::string BridgeModulePath() { return KAVO_BRIDGE_FILE; }
#else
std::string BridgeModulePath() { return std::string(); }
#endif

namespace {

bool CopyFile(const std::string &from, const std::string &to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    // Marks the test as failed but lets it go on, so the caller still gets the false result.
    EXPECT_FALSE(ec) << "copy " << from << " to " << to << ": " << ec.message();
    return !ec;
}

}  // namespace

LibraryCopy::LibraryCopy(const std::string &withModuleFrom) : m_dir(MakeTempDir("kavotest-lib")) {
    CopyFile(BinDir() + "/" + LibraryFileName(), m_dir + "/" + LibraryFileName());
    if (!withModuleFrom.empty()) AddModule(withModuleFrom);
}

LibraryCopy::~LibraryCopy() {
    // The copy stays loaded: its one object is destroyed at process exit.
    RemoveTree(m_dir);
}

bool LibraryCopy::AddModule(const std::string &fromDir) {
    const std::string name = platform::TokenModuleFileName();
    return CopyFile(fromDir + "/" + name, m_dir + "/" + name);
}

bool LibraryCopy::Load() {
    // A failed attempt leaves the handle null, so a later call tries again; after a success the
    // same handle stays.
    if (m_handle == nullptr) {
        m_handle = platform::LoadModule((m_dir + "/" + LibraryFileName()).c_str());
    }
    return m_handle != nullptr;
}

}  // namespace kavotest
