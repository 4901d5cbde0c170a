// The kavokey file verbs, run as the processes a user starts from a shell.
#include <string>
#include <vector>

#include "tests/files/FileFixture.h"
#include "tests/support/Os.h"

namespace filetest {
namespace {

using Bytes = std::vector<unsigned char>;

// Each command is a process of its own, so between write and read the content exists only in the
// token's store. The checks compare whole files byte for byte.
TEST(FileVerbs, BinaryContentGoesThroughFilesAndStandardStreamsUnchanged) {
    kavotest::TestStore store;
    ConfigureToken(store, 1, "KAVO TEST", kRoomyMemory, kRoomyMemory);
    // Line ends, a zero byte and a Ctrl-Z: what a text-mode stream would change.
    const Bytes content = {'a', '\r', '\n', 'b', '\n', 0x00, 0x1A, 0xFF, '\r'};
    const std::string in = store.Dir() + "/in.bin";
    const std::string viaFile = store.Dir() + "/out-file.bin";
    const std::string viaStdout = store.Dir() + "/out-stdout.bin";
    WriteHostFile(in, content);

    ASSERT_EQ(kavotest::RunCommand(KavokeyCommand("file-create doc 4")), 0);
    // "-i -" takes the content from standard input. Its 9 bytes replace the 4 the file was created
    // with.
    ASSERT_EQ(kavotest::RunCommand(KavokeyCommand("file-write doc -i - < " + in)), 0);
    ASSERT_EQ(kavotest::RunCommand(KavokeyCommand("file-read doc -o " + viaFile)), 0);
    EXPECT_EQ(ReadHostFile(viaFile), content);
    // Without -o the content goes to standard output, and a message or an added line end there
    // would break the comparison.
    ASSERT_EQ(kavotest::RunCommand(KavokeyCommand("file-read doc > " + viaStdout)), 0);
    EXPECT_EQ(ReadHostFile(viaStdout), content);

    // The same write through a named file and the long option, so both ways in are covered.
    ASSERT_EQ(kavotest::RunCommand(KavokeyCommand("file-write doc --in " + in)), 0);
    ASSERT_EQ(kavotest::RunCommand(KavokeyCommand("file-read doc -o " + viaFile)), 0);
    EXPECT_EQ(ReadHostFile(viaFile), content);
}

TEST(FileVerbs, ListShowsTypeSizeAndNameAndDeleteRemoves) {
    kavotest::TestStore store;
    ConfigureToken(store, 1, "KAVO TEST", kRoomyMemory, kRoomyMemory);
    ASSERT_EQ(kavotest::RunCommand(KavokeyCommand("file-create notes 12")), 0);
    ASSERT_EQ(kavotest::RunCommand(
                  KavokeyCommandWithPin("login --stdin -- file-create hidden 7 --private")),
              0);

    std::string out;
    // The output is searched for its parts and not compared as a whole, which leaves the column
    // layout free to change.
    ASSERT_EQ(kavotest::RunCommand(KavokeyCommand("files"), &out), 0);
    EXPECT_NE(out.find("public"), std::string::npos) << out;
    EXPECT_NE(out.find("12"), std::string::npos) << out;
    EXPECT_NE(out.find("notes"), std::string::npos) << out;
    EXPECT_EQ(out.find("hidden"), std::string::npos) << "private file listed without login";

    // The listing has to run in the process that logged in, hence the verb behind "--".
    ASSERT_EQ(kavotest::RunCommand(KavokeyCommandWithPin("login --stdin -- files"), &out), 0);
    EXPECT_NE(out.find("private"), std::string::npos) << out;
    EXPECT_NE(out.find("hidden"), std::string::npos) << out;

    ASSERT_EQ(kavotest::RunCommand(KavokeyCommand("file-delete notes")), 0);
    // A script relies on the exit status, so failures must give a nonzero one: here a name already
    // deleted, then reading it, then a negative size.
    EXPECT_NE(kavotest::RunCommand(KavokeyCommand("file-delete notes")), 0);
    EXPECT_NE(kavotest::RunCommand(KavokeyCommand("file-read notes")), 0);
    EXPECT_NE(kavotest::RunCommand(KavokeyCommand("file-create bad -1")), 0);
}

}  // namespace
}  // namespace filetest
