// Content of data files: creation, whole-content writes, reads, deletion,
// the size limit and what survives failures and restarts.
#include <cstring>
#include <string>

#include "tests/files/FileFixture.h"
#include "tests/support/Os.h"

namespace filetest {
namespace {

using Bytes = std::vector<unsigned char>;

// Creation takes a length but no data, so the library supplies the bytes, each one 0x01: a size of
// 5 reads back as 01 01 01 01 01.
TEST_F(FileTest, NewFileReadsAsBytesOfOne) {
    ASSERT_EQ(Create("five", 5, FILE_TYPE_PUBLIC), KEY_OK);
    int rc = 0;
    EXPECT_EQ(Read("five", &rc), Bytes(5, 0x01));
    EXPECT_EQ(rc, KEY_OK);
}

TEST_F(FileTest, WriteReplacesTheWholeContentWhateverTheCreatedSize) {
    ASSERT_EQ(Create("doc", 100, FILE_TYPE_PUBLIC), KEY_OK);
    const Bytes shorter = {'a', 'b', 'c'};
    // The bytes run from 0 to 199, so a lost, repeated or shifted block shows in the comparison,
    // which a constant fill could hide.
    Bytes longer(200);
    for (size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<unsigned char>(i);

    // The cases run in order on one file, and each starts from what the last one left: 100 bytes,
    // then 3, 200, 0 and 3 again. The comparison covers the length too, so a leftover tail of the
    // older content fails the case.
    struct Case {
        const char *what;
        Bytes content;
    } cases[] = {{"shorter than created", shorter},
                 {"longer than created", longer},
                 {"emptied", Bytes()},
                 {"written again", shorter}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Write("doc", c.content), KEY_OK);
        int rc = 0;
        EXPECT_EQ(Read("doc", &rc), c.content);
        EXPECT_EQ(rc, KEY_OK);
    }
}

TEST_F(FileTest, ReadGivesTheLengthAloneOrRefusesAShortBufferUntouched) {
    ASSERT_EQ(Write("x", {}), LAYER_ERR_NO_FILE);
    ASSERT_EQ(Create("ten", 10, FILE_TYPE_PUBLIC), KEY_OK);

    // With a null buffer the incoming length is ignored, so 12345 is replaced by the file's 10.
    unsigned long length = 12345;
    EXPECT_EQ(KavoKeyReadData(m_card, "ten", 3, nullptr, &length), KEY_OK);
    EXPECT_EQ(length, 10u);

    Bytes buf(16, 0xEE);
    // One byte short of 10. The call leaves the length at 9 instead of reporting the needed size,
    // so a caller has to ask with a null buffer to learn it.
    length = 9;
    EXPECT_EQ(KavoKeyReadData(m_card, "ten", 3, buf.data(), &length), KEY_ERR_PARAM);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(buf, Bytes(16, 0xEE));

    length = 16;
    EXPECT_EQ(KavoKeyReadData(m_card, "ten", 3, buf.data(), &length), KEY_OK);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 10), Bytes(10, 0x01));
    EXPECT_EQ(buf[10], 0xEE) << "nothing written past the content";
}

TEST_F(FileTest, NamesAreExactByteStrings) {
    // The explicit length 3 keeps the zero byte; built from the literal alone, the string would
    // end after 'a'. The sizes 1 and 2 then tell which of the two files a name reached.
    const std::string withZero("a\0b", 3);
    ASSERT_EQ(Create(withZero, 1, FILE_TYPE_PUBLIC), KEY_OK);
    ASSERT_EQ(Create("a", 2, FILE_TYPE_PUBLIC), KEY_OK);
    int rc = 0;
    EXPECT_EQ(Read(withZero, &rc).size(), 1u);
    EXPECT_EQ(Read("a", &rc).size(), 2u);
    EXPECT_EQ(Read("A", &rc).size(), 0u);
    EXPECT_EQ(rc, LAYER_ERR_NO_FILE);
}

TEST_F(FileTest, DeleteRemovesTheFileAndMissingNamesAreReported) {
    ASSERT_EQ(Create("gone", 4, FILE_TYPE_PUBLIC), KEY_OK);
    ASSERT_EQ(Delete("gone"), KEY_OK);

    int rc = 0;
    Read("gone", &rc);
    EXPECT_EQ(rc, LAYER_ERR_NO_FILE);
    EXPECT_EQ(Write("gone", {1, 2}), LAYER_ERR_NO_FILE);
    EXPECT_EQ(Delete("gone"), LAYER_ERR_NO_FILE);
    // LAYER_ERR_NO_FILE gets the general PKCS#11 text, the same one a cancelled opening gets, so
    // only the code tells the two apart.
    EXPECT_STREQ(GetLastErrorMsg(), "Please check pkcs#11 CKR_XXXX");
    // The name is free again.
    EXPECT_EQ(Create("gone", 4, FILE_TYPE_PUBLIC), KEY_OK);
}

TEST_F(FileTest, SizeLimitIs65536Bytes) {
    struct Case {
        const char *name;
        unsigned long size;
        int expected;
    } cases[] = {{"max", 65536, KEY_OK},
                 {"over", 65537, KEY_ERR_PARAM},
                 {"huge", 0xFFFFFFFFul, KEY_ERR_PARAM},
                 {"empty", 0, KEY_OK}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_control->ResetRecord();
        EXPECT_EQ(Create(c.name, c.size, FILE_TYPE_PUBLIC), c.expected);
        // A size past 65536 is turned down before the module is asked to create anything, so the
        // count stays 0. The record is reset for each case, which makes a count of 1 mean this
        // file alone.
        EXPECT_EQ(m_control->CallCount("C_CreateObject"), c.expected == KEY_OK ? 1u : 0u);
    }
    unsigned long length = 0;
    EXPECT_EQ(KavoKeyReadData(m_card, "max", 3, nullptr, &length), KEY_OK);
    EXPECT_EQ(length, 65536u);
}

TEST_F(FileTest, FailedWriteKeepsTheOldContent) {
    ASSERT_EQ(Create("keep", 8, FILE_TYPE_PUBLIC), KEY_OK);
    const Bytes old = {'o', 'l', 'd'};
    ASSERT_EQ(Write("keep", old), KEY_OK);

    m_control->SetFault("C_SetAttributeValue", CKR_DEVICE_ERROR, true);
    EXPECT_EQ(Write("keep", Bytes(50, 'n')), static_cast<int>(CKR_DEVICE_ERROR));
    int rc = 0;
    EXPECT_EQ(Read("keep", &rc), old);

    // A content the token has no room for is refused by the token as a
    // whole: nothing of it lands.
    EXPECT_NE(Write("keep", Bytes(2 * kRoomyMemory, 'n')), KEY_OK);
    EXPECT_EQ(Read("keep", &rc), old);
    EXPECT_EQ(rc, KEY_OK);
}

// A plain TEST, since the FileTest fixture opens a card in SetUp and would start the library here
// before the other processes had written.
TEST(FilePersistence, FilesOutliveTheProcessAndTheModuleThatMadeThem) {
    kavotest::TestStore store;
    ConfigureToken(store, 1, "KAVO TEST", kRoomyMemory, kRoomyMemory);
    const Bytes content = {'s', 't', 'a', 'y'};
    const Bytes secret = {'h', 'i', 'd', 'e'};
    const std::string contentFile = store.Dir() + "/content.bin";
    const std::string secretFile = store.Dir() + "/secret.bin";
    WriteHostFile(contentFile, content);
    WriteHostFile(secretFile, secret);

    // Other processes make and fill the files and end; this one has not
    // used the library yet.
    ASSERT_EQ(kavotest::RunCommand(KavokeyCommand("file-create kept 4")), 0);
    ASSERT_EQ(kavotest::RunCommand(KavokeyCommand("file-write kept -i " + contentFile)), 0);
    // A login lasts for its own process, so each command that touches the private file logs in
    // again and runs the file verb given after "--".
    ASSERT_EQ(kavotest::RunCommand(
                  KavokeyCommandWithPin("login --stdin -- file-create hidden 4 --private")),
              0);
    ASSERT_EQ(kavotest::RunCommand(
                  KavokeyCommandWithPin("login --stdin -- file-write hidden -i " + secretFile)),
              0);

    // Here the module opens the store afresh.
    OwnedCard owned;
    CardHandle &card = owned.handle;
    ASSERT_EQ(OpenCard(&card), KEY_OK);
    Bytes buf(16);
    unsigned long length = buf.size();
    ASSERT_EQ(KavoKeyReadData(card, "kept", 4, buf.data(), &length), KEY_OK);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + length), content);

    // The logins of the ended processes do not count here: the private file needs one in this
    // process before it can be read.
    ASSERT_EQ(
        VerifyPIN(card, PIN_TYPE_USER, reinterpret_cast<const unsigned char *>(kavotest::kUserPin),
                  static_cast<int>(std::strlen(kavotest::kUserPin))),
        KEY_OK);
    // The first read left 4 in length, so it is set back to the buffer's room of 16.
    length = buf.size();
    ASSERT_EQ(KavoKeyReadData(card, "hidden", 6, buf.data(), &length), KEY_OK);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + length), secret);
}

}  // namespace
}  // namespace filetest
