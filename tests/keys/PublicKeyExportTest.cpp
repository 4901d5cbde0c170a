// Public key export: the DER RSAPublicKey of a container's public key
// object, the capacity rule, and the export without a login.
#include <cstring>

#include "KeyTestBase.h"

namespace keytest {
namespace {

class PublicKeyExportTest : public KeyTest {
protected:
    void ImportPublic(const char *container, int keySpec, const EVP_PKEY *key) {
        Bytes der = PublicKeyDer(key);
        ASSERT_EQ(ImportPubKey(m_card, container, static_cast<int>(std::strlen(container)), keySpec,
                               der.data(), static_cast<int>(der.size())),
                  KEY_OK);
    }
    int Export(const char *container, int keySpec, Bytes &out, unsigned int capacity) {
        out.assign(capacity, 0xEE);
        unsigned int len = capacity;
        int rv = ExportPubKey(m_card, container, static_cast<int>(std::strlen(container)), keySpec,
                              out.data(), &len);
        m_len = len;
        if (rv == KEY_OK) out.resize(len);
        return rv;
    }
    unsigned int m_len = 0;
};

TEST_F(PublicKeyExportTest, Key2048ExportsAsThe270ByteEncoding) {
    common::PkeyPtr key = MakeRsaPublicKey(2048);
    ImportPublic("E", 1, key.get());
    Bytes out;
    ASSERT_EQ(Export("E", 1, out, 512), KEY_OK);
    ASSERT_EQ(out.size(), 270u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x30, 0x82, 0x01, 0x0A}));
    EXPECT_EQ(Bytes(out.end() - 5, out.end()), (Bytes{0x02, 0x03, 0x01, 0x00, 0x01}));
    // The modulus' top bit is set: DER puts a zero content byte before it.
    EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 9), (Bytes{0x02, 0x82, 0x01, 0x01, 0x00}));
    EXPECT_EQ(out, PublicKeyDer(key.get()));
}

TEST_F(PublicKeyExportTest, CapacityMustHoldTheEncoding) {
    common::PkeyPtr key = MakeRsaPublicKey(1024);
    ImportPublic("Cap", 2, key.get());
    Bytes out;
    ASSERT_EQ(Export("Cap", 2, out, 140), KEY_OK);
    EXPECT_EQ(m_len, 140u);
    EXPECT_EQ(Export("Cap", 2, out, 139), LAYER_ERR_NOT_FOUND);
    EXPECT_EQ(m_len, 0u);
    EXPECT_EQ(out, Bytes(139, 0xEE));
    EXPECT_EQ(GetDeviceList()->GetLayerError(), LAYER_ERR_NOT_FOUND);
}

TEST_F(PublicKeyExportTest, Key4096ExportsBeyondTheOldBuffer) {
    common::PkeyPtr key = MakeRsaPublicKey(4096);
    ImportPublic("Big", 1, key.get());
    Bytes out;
    ASSERT_EQ(Export("Big", 1, out, 1024), KEY_OK);
    EXPECT_EQ(out.size(), 526u);
    EXPECT_EQ(out, PublicKeyDer(key.get()));
}

TEST_F(PublicKeyExportTest, WorksWithoutLoginAndMakesNone) {
    common::PkeyPtr key = MakeRsaPublicKey(1024);
    ImportPublic("NoPin", 1, key.get());
    ASSERT_EQ(ResetPIN(m_card), KEY_OK);
    kavotest::SoftTokenControl control;
    control.ResetRecord();
    Bytes out;
    ASSERT_EQ(Export("NoPin", 1, out, 512), KEY_OK);
    EXPECT_EQ(out, PublicKeyDer(key.get()));
    EXPECT_EQ(control.CallCount("C_Login"), 0u);
    EXPECT_EQ(m_prompt.PinDialogsShown(), 0);
}

TEST_F(PublicKeyExportTest, StandedIdObjectIsExported) {
    common::PkeyPtr key = MakeRsaPublicKey(1024);
    Bytes n = Modulus(key.get()), name = Terminated("S");
    unsigned char e[] = {1, 0, 1}, id = 2;
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = CKK_RSA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    Create({{CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &yes, 1},
            {CKA_ID, &id, 1},
            {CKA_KEY_TYPE, &type, sizeof(type)},
            {CKA_MODULUS, n.data(), static_cast<CK_ULONG>(n.size())},
            {CKA_PUBLIC_EXPONENT, e, 3},
            {CKA_VENDOR_CONTAINER, name.data(), static_cast<CK_ULONG>(name.size())},
            {CKA_ENCRYPT, &no, 1},
            {CKA_VERIFY, &yes, 1}});
    Bytes out;
    ASSERT_EQ(Export("S", 2, out, 512), KEY_OK);
    EXPECT_EQ(out, PublicKeyDer(key.get()));
}

TEST_F(PublicKeyExportTest, FailuresAndTheirCodes) {
    Bytes out;
    EXPECT_EQ(Export("none", 1, out, 512), LAYER_ERR_NOT_FOUND);
    EXPECT_EQ(Export("none", 3, out, 512), KEY_ERR_PARAM);
    unsigned int len = 512;
    EXPECT_EQ(ExportPubKey(m_card, "none", 4, 1, nullptr, &len), KEY_ERR_PARAM);
    EXPECT_EQ(ExportPubKey(m_card, "none", 4, 1, out.data(), nullptr), KEY_ERR_PARAM);

    common::PkeyPtr key = MakeRsaPublicKey(1024);
    ImportPublic("Read", 1, key.get());
    kavotest::SoftTokenControl control;
    control.SetFault("C_GetAttributeValue", CKR_DEVICE_ERROR, true);
    EXPECT_EQ(Export("Read", 1, out, 512), LAYER_ERR_NOT_FOUND);
    // The failure is what the caller learns, although closing the working
    // session succeeded afterwards.
    EXPECT_EQ(GetDeviceList()->GetLayerError(), LAYER_ERR_NOT_FOUND);
    EXPECT_STREQ(GetLastErrorMsg(), "Please check pkcs#11 CKR_XXXX");
}

}  // namespace
}  // namespace keytest
