#include "KeyTestBase.h"

#include <cstdlib>
#include <cstring>

#include "kavocsp11/module_ext.h"

namespace keytest {

void KeyTest::SetUp() {
    m_store = std::make_unique<kavotest::TestStore>();
    m_tempDir = kavotest::MakeTempDir("kavo-keys");
    ASSERT_EQ(OpenCard(&m_card), KEY_OK);
    ASSERT_NE(Functions(), nullptr);
    ASSERT_EQ(Functions()->C_OpenSession(Card()->slotId, CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                         nullptr, nullptr, &m_hSession),
              CKR_OK);
    LoginUser();
}

void KeyTest::TearDown() {
    if (m_hSession != 0 && Functions() != nullptr) Functions()->C_CloseSession(m_hSession);
    // The library never frees card handles; their owner does.
    std::free(m_card);
    m_card = nullptr;
    kavotest::RemoveTree(m_tempDir);
}

void KeyTest::LoginUser() {
    const char *pin = kavotest::kUserPin;
    ASSERT_EQ(VerifyPIN(m_card, PIN_TYPE_USER, reinterpret_cast<const unsigned char *>(pin),
                        static_cast<int>(std::strlen(pin))),
              KEY_OK);
}

std::vector<CK_OBJECT_HANDLE> KeyTest::Objects(CK_OBJECT_CLASS cls, const char *container) {
    std::vector<CK_ATTRIBUTE> tmpl = {{CKA_CLASS, &cls, sizeof(cls)}};
    if (container != nullptr)
        tmpl.push_back({CKA_VENDOR_CONTAINER, const_cast<char *>(container),
                        static_cast<CK_ULONG>(std::strlen(container) + 1)});
    std::vector<CK_OBJECT_HANDLE> found;
    EXPECT_EQ(
        Functions()->C_FindObjectsInit(m_hSession, tmpl.data(), static_cast<CK_ULONG>(tmpl.size())),
        CKR_OK);
    CK_OBJECT_HANDLE batch[16];
    CK_ULONG n = 0;
    while (Functions()->C_FindObjects(m_hSession, batch, 16, &n) == CKR_OK && n > 0)
        found.insert(found.end(), batch, batch + n);
    Functions()->C_FindObjectsFinal(m_hSession);
    return found;
}

size_t KeyTest::ObjectCount() {
    std::vector<CK_OBJECT_HANDLE> found;
    EXPECT_EQ(Functions()->C_FindObjectsInit(m_hSession, nullptr, 0), CKR_OK);
    CK_OBJECT_HANDLE batch[16];
    CK_ULONG n = 0;
    while (Functions()->C_FindObjects(m_hSession, batch, 16, &n) == CKR_OK && n > 0)
        found.insert(found.end(), batch, batch + n);
    Functions()->C_FindObjectsFinal(m_hSession);
    return found.size();
}

Bytes KeyTest::Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE attr = {type, nullptr, 0};
    EXPECT_EQ(Functions()->C_GetAttributeValue(m_hSession, object, &attr, 1), CKR_OK)
        << "attribute 0x" << std::hex << type;
    if (attr.ulValueLen == CK_UNAVAILABLE_INFORMATION) return Bytes();
    Bytes value(attr.ulValueLen);
    attr.pValue = value.data();
    EXPECT_EQ(Functions()->C_GetAttributeValue(m_hSession, object, &attr, 1), CKR_OK);
    value.resize(attr.ulValueLen);
    return value;
}

bool KeyTest::BoolAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    Bytes value = Attribute(object, type);
    EXPECT_EQ(value.size(), 1u);
    return !value.empty() && value[0] == CK_TRUE;
}

CK_OBJECT_HANDLE KeyTest::Create(std::vector<CK_ATTRIBUTE> tmpl) {
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    EXPECT_EQ(Functions()->C_CreateObject(m_hSession, tmpl.data(),
                                          static_cast<CK_ULONG>(tmpl.size()), &h),
              CKR_OK);
    return h;
}

Bytes Terminated(const std::string &text) {
    Bytes out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

}  // namespace keytest
