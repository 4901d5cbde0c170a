// Public and private files: what a session sees without a login, and when
// the PIN prompt appears.
#include "tests/files/FileFixture.h"

namespace filetest {
namespace {

using Bytes = std::vector<unsigned char>;

TEST_F(FileTest, PublicAndPrivateFilesMayShareAName) {
    ASSERT_EQ(LoginUser(), KEY_OK);
    EXPECT_EQ(Create("shared", 3, FILE_TYPE_PUBLIC), KEY_OK);
    EXPECT_EQ(Create("shared", 5, FILE_TYPE_PRIVATE), KEY_OK);
    EXPECT_EQ(Create("shared", 7, FILE_TYPE_PUBLIC), KEY_ERR_FILE_EXISTS);
    EXPECT_EQ(Create("shared", 7, FILE_TYPE_PRIVATE), KEY_ERR_FILE_EXISTS);
    EXPECT_EQ(LayerError(), KEY_ERR_FILE_EXISTS);

    int rc = 0;
    std::vector<FileListEntry> entries = List(&rc);
    ASSERT_EQ(rc, KEY_OK);
    ASSERT_EQ(entries.size(), 2u);
    int types = 0;
    for (const FileListEntry &e : entries) {
        EXPECT_EQ(EntryName(e), "shared");
        EXPECT_EQ(e.size, e.type == FILE_TYPE_PUBLIC ? 3u : 5u);
        types |= static_cast<int>(e.type);
    }
    EXPECT_EQ(types, FILE_TYPE_PUBLIC | FILE_TYPE_PRIVATE);
}

TEST_F(FileTest, PrivateFileIsInvisibleWithoutLoginAndNoPromptIsShown) {
    ASSERT_EQ(LoginUser(), KEY_OK);
    ASSERT_EQ(Create("secret", 6, FILE_TYPE_PRIVATE), KEY_OK);
    ASSERT_EQ(ResetPIN(m_card), KEY_OK);

    struct Op {
        const char *name;
        int (*run)(FileTest &);
    };
    const Op ops[] = {
        {"read",
         [](FileTest &t) {
             int rc = 0;
             t.Read("secret", &rc);
             return rc;
         }},
        {"write",
         [](FileTest &t) {
             return t.Write("secret", {1, 2, 3});
         }},
        {"delete", [](FileTest &t) { return t.Delete("secret"); }},
    };
    // A PIN is ready in the script: none may be asked for.
    m_prompt.EnterPin(kavotest::kUserPin);
    m_control->ResetRecord();
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.run(*this), LAYER_ERR_NO_FILE);
    }
    EXPECT_EQ(m_prompt.PinDialogsShown(), 0);
    EXPECT_EQ(m_control->CallCount("C_Login"), 0u);
    int rc = 0;
    EXPECT_TRUE(List(&rc).empty());

    ASSERT_EQ(LoginUser(), KEY_OK);
    EXPECT_EQ(Read("secret", &rc), Bytes(6, 0x01));
    EXPECT_EQ(Write("secret", {1, 2, 3}), KEY_OK);
    EXPECT_EQ(Read("secret", &rc), Bytes({1, 2, 3}));
    std::vector<FileListEntry> entries = List(&rc);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, static_cast<uint32_t>(FILE_TYPE_PRIVATE));
    EXPECT_EQ(Delete("secret"), KEY_OK);
    EXPECT_EQ(m_prompt.PinDialogsShown(), 0);
}

TEST_F(FileTest, CreatingAPrivateFileAsksForThePinOncePublicNever) {
    EXPECT_EQ(Create("open", 1, FILE_TYPE_PUBLIC), KEY_OK);
    EXPECT_EQ(m_prompt.PinDialogsShown(), 0);

    m_prompt.EnterPin(kavotest::kUserPin);
    EXPECT_EQ(Create("closed", 1, FILE_TYPE_PRIVATE), KEY_OK);
    EXPECT_EQ(m_prompt.PinDialogsShown(), 1);
    // The login stays: the next private file needs no prompt.
    EXPECT_EQ(Create("closed2", 1, FILE_TYPE_PRIVATE), KEY_OK);
    EXPECT_EQ(m_prompt.PinDialogsShown(), 1);
    EXPECT_EQ(IsUserPINVerified(m_card), KEY_OK);
}

TEST_F(FileTest, CancelledPromptCreatesNothing) {
    m_prompt.CancelPin();
    m_control->ResetRecord();
    EXPECT_EQ(Create("closed", 1, FILE_TYPE_PRIVATE), LAYER_ERR_CANCELLED);
    EXPECT_EQ(m_prompt.PinDialogsShown(), 1);
    EXPECT_EQ(m_control->CallCount("C_Login"), 0u);
    EXPECT_EQ(m_control->CallCount("C_CreateObject"), 0u);
    EXPECT_EQ(m_control->CallCount("C_OpenSession"), m_control->CallCount("C_CloseSession"));
}

}  // namespace
}  // namespace filetest
