// The file list: at most 20 entries of 32 bytes, every CKO_DATA token
// object the session can see, whoever stored it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include "platform/ModuleLoader.h"
#include "tests/files/FileFixture.h"
#include "tests/support/LibraryCopy.h"

namespace filetest {
namespace {

TEST_F(FileTest, ListStopsAtTwentyOfTwentyFiveFiles) {
    std::set<std::string> made;
    for (int i = 0; i < 25; ++i) {
        std::string name = "file" + std::to_string(i);
        // The size repeats the number in the name, file7 having 7 bytes, so each listed entry can
        // be checked on its own whatever order the list comes in.
        ASSERT_EQ(Create(name, static_cast<unsigned long>(i), FILE_TYPE_PUBLIC), KEY_OK);
        made.insert(name);
    }

    int rc = 0;
    std::vector<FileListEntry> entries = List(&rc);
    EXPECT_EQ(rc, KEY_OK);
    EXPECT_EQ(LayerError(), KEY_OK);
    ASSERT_EQ(entries.size(), 20u);
    std::set<std::string> listed;
    for (const FileListEntry &e : entries) {
        std::string name = EntryName(e);
        // These names are at most 6 bytes and fit the 20-byte field, so the stored length and the
        // extracted name agree.
        EXPECT_EQ(e.nameLen, name.size());
        EXPECT_EQ(e.type, static_cast<uint32_t>(FILE_TYPE_PUBLIC));
        EXPECT_EQ(std::to_string(e.size), name.substr(4)) << "size of " << name;
        listed.insert(name);
    }
    // A set drops repeats, so 20 distinct names from 20 entries means that no file took two
    // places.
    EXPECT_EQ(listed.size(), 20u) << "no entry twice";
    for (const std::string &name : listed) EXPECT_EQ(made.count(name), 1u) << name;

    // Without a buffer the call gives the count alone, and that is capped as well: 20, not the 25
    // files on the token.
    unsigned long count = 0;
    EXPECT_EQ(KavoKeyListFile(m_card, nullptr, &count), KEY_OK);
    EXPECT_EQ(count, 20u);
}

// Each object is read as soon as the search finds it; the search ends once,
// after the last object.
TEST_F(FileTest, ListReadsEachObjectWithinTheSearch) {
    ASSERT_EQ(Create("one", 1, FILE_TYPE_PUBLIC), KEY_OK);
    ASSERT_EQ(Create("two", 2, FILE_TYPE_PUBLIC), KEY_OK);
    m_control->ResetRecord();
    int rc = 0;
    ASSERT_EQ(List(&rc).size(), 2u);
    ASSERT_EQ(rc, KEY_OK);

    std::vector<std::string> search;
    // Keeps the search calls, found by their common prefix, and the attribute reads. Session
    // handling is left out, so the expected list depends on the search alone.
    for (const std::string &call : m_control->CallLog()) {
        if (call.rfind("C_Find", 0) == 0 || call == "C_GetAttributeValue") search.push_back(call);
    }
    // Two files take three C_FindObjects calls: each of the first two yields one object, and the
    // third finds none and ends the loop. Reading all attributes after the search, or fetching
    // several handles at once, would change this order.
    const std::vector<std::string> expected = {
        "C_FindObjectsInit",   "C_FindObjects", "C_GetAttributeValue", "C_FindObjects",
        "C_GetAttributeValue", "C_FindObjects", "C_FindObjectsFinal",
    };
    EXPECT_EQ(search, expected);
}

TEST_F(FileTest, EntryLayoutAndNamesLongerThanTheEntry) {
    const std::string exact = "exactly-twenty-bytes";  // fills the name field
    const std::string longer = "a-name-of-thirty-bytes-in-all.";
    ASSERT_EQ(exact.size(), 20u);
    ASSERT_EQ(longer.size(), 30u);
    ASSERT_EQ(Create("ab", 7, FILE_TYPE_PUBLIC), KEY_OK);
    ASSERT_EQ(Create(exact, 1, FILE_TYPE_PUBLIC), KEY_OK);
    ASSERT_EQ(Create(longer, 2, FILE_TYPE_PUBLIC), KEY_OK);

    // Room for one entry more than the files: the spare one stays as it was.
    unsigned char raw[4 * sizeof(FileListEntry)];
    // The fill is neither zero nor a value the entries use, so a byte the library did not write
    // can be told from one it set to 0.
    std::memset(raw, 0xCC, sizeof(raw));
    unsigned long count = 0;
    ASSERT_EQ(KavoKeyListFile(m_card, reinterpret_cast<FileListEntry *>(raw), &count), KEY_OK);
    ASSERT_EQ(count, 3u);
    // Three entries take bytes 0 to 95; bytes 96 to 127 belong to the spare one.
    for (size_t i = 3 * 32; i < sizeof(raw); ++i) ASSERT_EQ(raw[i], 0xCC) << "byte " << i;

    for (unsigned long i = 0; i < count; ++i) {
        // The record is read by offset and not through the struct, which pins the layout callers
        // rely on: name at 0, nameLen at 20, type at 24 and size at 28, 32 bytes in all.
        const unsigned char *rec = raw + 32 * i;
        // Puts four bytes together with the lowest first, whatever the host's byte order: 07 00 00
        // 00 gives 7.
        auto le32 = [rec](size_t off) {
            return static_cast<uint32_t>(rec[off]) | static_cast<uint32_t>(rec[off + 1]) << 8 |
                   static_cast<uint32_t>(rec[off + 2]) << 16 |
                   static_cast<uint32_t>(rec[off + 3]) << 24;
        };
        uint32_t nameLen = le32(20);
        EXPECT_EQ(le32(24), static_cast<uint32_t>(FILE_TYPE_PUBLIC));
        // nameLen can be larger than the field, so it is capped at 20 to keep the next fields out
        // of the name.
        std::string name(reinterpret_cast<const char *>(rec), nameLen < 20 ? nameLen : 20);
        // The real name length tells the three files apart, since the order of the list is not
        // relied on.
        if (nameLen == 2) {
            EXPECT_EQ(name, "ab");
            EXPECT_EQ(le32(28), 7u);
            // The unused rest of the name field is cleared by the library; the 0xCC fill would
            // show here otherwise.
            for (size_t b = 2; b < 20; ++b) EXPECT_EQ(rec[b], 0) << "padding byte " << b;
        } else if (nameLen == 20) {
            EXPECT_EQ(name, exact);
            EXPECT_EQ(le32(28), 1u);
        } else {
            EXPECT_EQ(nameLen, 30u) << "the real length of a name cut to the entry";
            EXPECT_EQ(name, longer.substr(0, 20));
            EXPECT_EQ(le32(28), 2u);
        }
    }
}

TEST_F(FileTest, LabelBeyondTheListBufferGivesTheModulesCode) {
    // 128 bytes is the longest label the listing can take in. One more byte makes the whole
    // listing fail, not just that entry, although the file itself can be created.
    ASSERT_EQ(Create(std::string(128, 'l'), 1, FILE_TYPE_PUBLIC), KEY_OK);
    int rc = 0;
    EXPECT_EQ(List(&rc).size(), 1u);
    EXPECT_EQ(rc, KEY_OK);

    ASSERT_EQ(Create(std::string(129, 'l'), 1, FILE_TYPE_PUBLIC), KEY_OK);
    // A value no listing could give, to show that a failed call leaves the count alone.
    unsigned long count = 77;
    EXPECT_EQ(KavoKeyListFile(m_card, nullptr, &count), static_cast<int>(CKR_BUFFER_TOO_SMALL));
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(LayerError(), static_cast<int>(CKR_BUFFER_TOO_SMALL));
}

TEST_F(FileTest, ListShowsPrivateFilesOnlyUnderALogin) {
    // Creating the private file needs the login. ResetPIN then ends it, so the first listing runs
    // as nobody.
    ASSERT_EQ(LoginUser(), KEY_OK);
    ASSERT_EQ(Create("pub", 1, FILE_TYPE_PUBLIC), KEY_OK);
    ASSERT_EQ(Create("priv", 2, FILE_TYPE_PRIVATE), KEY_OK);
    ASSERT_EQ(ResetPIN(m_card), KEY_OK);

    int rc = 0;
    std::vector<FileListEntry> entries = List(&rc);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(EntryName(entries[0]), "pub");
    // Private files are left out quietly: listing does not ask for the PIN.
    EXPECT_EQ(m_prompt.PinDialogsShown(), 0);

    ASSERT_EQ(LoginUser(), KEY_OK);
    entries = List(&rc);
    ASSERT_EQ(entries.size(), 2u);
    for (const FileListEntry &e : entries) {
        EXPECT_EQ(e.type, static_cast<uint32_t>(EntryName(e) == "priv" ? FILE_TYPE_PRIVATE
                                                                       : FILE_TYPE_PUBLIC));
    }
}

// pkcs11-tool from OpenSC, run as another client of the same store. Only
// where it runs and can load the module (a native build; a sanitizer build
// of the module needs its runtime preloaded, which the tool lacks).
bool OtherClientAvailable(std::string &module) {
    module = kavotest::BinDir() + "/" + platform::TokenModuleFileName();
    // The probe is written for a POSIX shell, so other module types are ruled out by their suffix.
    // The size test comes first because size() - 3 would wrap for a shorter name.
    if (module.size() < 3 || module.compare(module.size() - 3, 3, ".so") != 0) return false;
    std::string probe = "pkcs11-tool --module '" + module + "' --list-slots >/dev/null 2>&1";
    // The status is 0 only if the tool was found, loaded the module and listed its slots, so one
    // run settles all of these conditions.
    return std::system(probe.c_str()) == 0;
}

TEST(FileListOtherClient, DataObjectsOfAnotherClientAreListedAndRead) {
    kavotest::TestStore store;
    std::string module;
    if (!OtherClientAvailable(module)) GTEST_SKIP() << "pkcs11-tool with the native module needed";

    std::string input = store.Dir() + "/content.bin";
    {
        // The stream closes at the end of this block, so the content is on disk before the tool
        // reads it.
        std::ofstream out(input, std::ios::binary);
        out << "from another client";
    }
    std::string command = "pkcs11-tool --module '" + module + "' --write-object '" + input +
                          "' --type data --label other-app >/dev/null 2>&1";
    // The object is stored by a process that has ended before this one opens the card, so it is
    // found in the store and not in shared memory.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    OwnedCard owned;
    CardHandle &card = owned.handle;
    ASSERT_EQ(OpenCard(&card), KEY_OK);
    FileListEntry entries[KAVO_FILE_LIST_MAX];
    unsigned long count = 0;
    ASSERT_EQ(KavoKeyListFile(card, entries, &count), KEY_OK);
    ASSERT_EQ(count, 1u);
    // The object's label serves as the file name, so what the tool was given as --label is the
    // name to list and read by.
    EXPECT_EQ(EntryName(entries[0]), "other-app");
    EXPECT_EQ(entries[0].type, static_cast<uint32_t>(FILE_TYPE_PUBLIC));
    // "from another client" is 19 characters: 4 + 1 + 7 + 1 + 6.
    EXPECT_EQ(entries[0].size, 19u);

    unsigned char buf[64] = {};
    unsigned long length = sizeof(buf);
    ASSERT_EQ(KavoKeyReadData(card, "other-app", 9, buf, &length), KEY_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), length), "from another client");
}

}  // namespace
}  // namespace filetest
