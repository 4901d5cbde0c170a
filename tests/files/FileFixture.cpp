#include "tests/files/FileFixture.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/LibraryCopy.h"
#include "token/DeviceList.h"

namespace filetest {

void ConfigureToken(kavotest::TestStore &store, CK_SLOT_ID slot, const std::string &label,
                    CK_ULONG publicMemory, CK_ULONG privateMemory) {
    // A token stack's token has this label already and no memory limit: it
    // stands for the roomy one.
    if (kavotest::OverPeerModule() && slot == 1 && label == "KAVO TEST" &&
        publicMemory == kRoomyMemory && privateMemory == kRoomyMemory)
        return;
    kst::TokenSettings settings;
    settings.label = label;
    settings.totalPublicMemory = publicMemory;
    settings.totalPrivateMemory = privateMemory;
    ASSERT_EQ(store.Admin().UpdateToken(slot, settings), CKR_OK);
}

FileTest::FileTest() { ConfigureToken(m_store, 1, "KAVO TEST", kRoomyMemory, kRoomyMemory); }

void FileTest::SetUp() {
    ASSERT_EQ(OpenCard(&m_card), KEY_OK);
    m_control = std::make_unique<kavotest::SoftTokenControl>();
    // Over a token stack a case that drives the controls skips itself there.
    if (!kavotest::OverPeerModule()) {
        ASSERT_TRUE(m_control->Available());
    }
}

int FileTest::Create(const std::string &name, unsigned long size, int type) {
    return KavoKeyCreateFile(m_card, name.data(), name.size(), size, type);
}

int FileTest::Write(const std::string &name, const std::vector<unsigned char> &data) {
    // An empty vector may give a null pointer, which KavoKeyWriteData refuses even for length 0.
    // Pointing at one real byte lets a file be emptied.
    static const unsigned char kNothing[1] = {0};
    return KavoKeyWriteData(m_card, name.data(), name.size(), data.empty() ? kNothing : data.data(),
                            data.size());
}

std::vector<unsigned char> FileTest::Read(const std::string &name, int *rc) {
    unsigned long length = 0;
    *rc = KavoKeyReadData(m_card, name.data(), name.size(), nullptr, &length);
    if (*rc != KEY_OK) return {};
    // The extra byte keeps data() from being null for an empty file, as a null buffer would ask
    // for the length again. The call is still told the true length: for 5 bytes, 6 are allocated,
    // 5 offered and 5 returned.
    std::vector<unsigned char> data(length + 1, 0xEE);
    *rc = KavoKeyReadData(m_card, name.data(), name.size(), data.data(), &length);
    data.resize(*rc == KEY_OK ? length : 0);
    return data;
}

int FileTest::Delete(const std::string &name) {
    return KavoKeyDelFile(m_card, name.data(), name.size());
}

std::vector<FileListEntry> FileTest::List(int *rc) {
    // KavoKeyListFile is told no capacity, so the buffer must have room for KAVO_FILE_LIST_MAX
    // entries; count only carries the result out.
    std::vector<FileListEntry> entries(KAVO_FILE_LIST_MAX);
    unsigned long count = 0;
    *rc = KavoKeyListFile(m_card, entries.data(), &count);
    entries.resize(*rc == KEY_OK ? count : 0);
    return entries;
}

int FileTest::LoginUser() {
    return VerifyPIN(m_card, PIN_TYPE_USER,
                     reinterpret_cast<const unsigned char *>(kavotest::kUserPin),
                     static_cast<int>(std::strlen(kavotest::kUserPin)));
}

int FileTest::LayerError() { return GetDeviceList()->GetLayerError(); }

std::string EntryName(const FileListEntry &entry) {
    // nameLen is the real length and can exceed the field: 30 with a 20-byte field gives the first
    // 20 characters. A full field has no terminator, hence the explicit length.
    size_t n = entry.nameLen < sizeof(entry.name) ? entry.nameLen : sizeof(entry.name);
    return std::string(reinterpret_cast<const char *>(entry.name), n);
}

std::string KavokeyCommand(const std::string &args) {
    return kavotest::BinDir() + "/kavokey " + args;
}

// No space stands before the bar, because cmd.exe would echo it as part of the PIN.
std::string KavokeyCommandWithPin(const std::string &args) {
    // "echo PIN|" reads the same in sh and in cmd.exe.
    return std::string("echo ") + kavotest::kUserPin + "| " + KavokeyCommand(args);
}

void WriteHostFile(const std::string &path, const std::vector<unsigned char> &content) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(content.data()),
              static_cast<std::streamsize>(content.size()));
}

// Binary mode passes line ends and Ctrl-Z through unchanged. A path that cannot be opened reads as
// empty content.
std::vector<unsigned char> ReadHostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}

}  // namespace filetest
