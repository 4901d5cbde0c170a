// A card on a fresh soft token store for the data file tests, with the
// scripted prompt and the soft token's controls at hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kavokey_mp.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/SoftTokenControl.h"
#include "tests/support/TestStore.h"

namespace filetest {

// Memory figures roomy enough for every file the tests make.
constexpr CK_ULONG kRoomyMemory = 1024 * 1024;

// The token of slot 1 gets these figures before the library starts.
void ConfigureToken(kavotest::TestStore &store, CK_SLOT_ID slot, const std::string &label,
                    CK_ULONG publicMemory, CK_ULONG privateMemory);

// A card handle of the test: the caller owns what the card-opening exports
// allocate.
struct OwnedCard {
    CardHandle handle = nullptr;
    OwnedCard() = default;
    OwnedCard(const OwnedCard &) = delete;
    OwnedCard &operator=(const OwnedCard &) = delete;
    ~OwnedCard() { std::free(handle); }
};

class FileTest : public ::testing::Test {
public:
    FileTest();
    void SetUp() override;

    int Create(const std::string &name, unsigned long size, int type);
    int Write(const std::string &name, const std::vector<unsigned char> &data);
    // The whole content; *rc receives the result.
    std::vector<unsigned char> Read(const std::string &name, int *rc);
    int Delete(const std::string &name);
    std::vector<FileListEntry> List(int *rc);
    int LoginUser();
    // The layer's last error, as GetLastErrorMsg would explain it.
    static int LayerError();

    kavotest::TestStore m_store;
    kavotest::ScriptedPrompt m_prompt;
    std::unique_ptr<kavotest::SoftTokenControl> m_control;
    OwnedCard m_owned;
    CardHandle &m_card = m_owned.handle;
};

std::string EntryName(const FileListEntry &entry);

// The command line that runs kavokey, the command-line client, with args:
// a process of its own that loads the shipped library and the module.
std::string KavokeyCommand(const std::string &args);
// The same, with the user PIN on its standard input.
std::string KavokeyCommandWithPin(const std::string &args);
void WriteHostFile(const std::string &path, const std::vector<unsigned char> &content);
std::vector<unsigned char> ReadHostFile(const std::string &path);

}  // namespace filetest
