// Naming of container objects (ExternID, StandedID, container attribute),
// the three lookups and the replace policy.
#include <openssl/core_names.h>

#include <cstring>

#include "KeyTestBase.h"
#include "kavocsp11/module_ext.h"
#include "keys/RsaKeyCodec.h"

namespace keytest {
namespace {

class ContainerLookupTest : public KeyTest {
protected:
    // A certificate object made directly on the token with the given CKA_ID.
    CK_OBJECT_HANDLE RawCertificate(const Bytes &id, const std::string &container) {
        if (m_cert.empty()) m_cert = MakeCertificate(Key());
        Bytes name = Terminated(container);
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE type = CKC_X_509;
        CK_BBOOL yes = CK_TRUE;
        return Create(
            {{CKA_CLASS, &cls, sizeof(cls)},
             {CKA_TOKEN, &yes, sizeof(yes)},
             {CKA_ID, const_cast<unsigned char *>(id.data()), static_cast<CK_ULONG>(id.size())},
             {CKA_CERTIFICATE_TYPE, &type, sizeof(type)},
             {CKA_VALUE, m_cert.data(), static_cast<CK_ULONG>(m_cert.size())},
             {CKA_VENDOR_CONTAINER, name.data(), static_cast<CK_ULONG>(name.size())}});
    }
    const EVP_PKEY *Key() {
        if (!m_key) m_key = GenerateRsa(1024);
        return m_key.get();
    }
    int ImportPrivate(const char *container, int keySpec) {
        Bytes der = PrivateKeyDer(Key());
        return ImportPriKey(m_card, container, static_cast<int>(std::strlen(container)), keySpec,
                            der.data(), static_cast<int>(der.size()));
    }

    common::PkeyPtr m_key;
    Bytes m_cert;
};

TEST_F(ContainerLookupTest, CertificateCarriesExternIdAndContainerAndIsFoundByIt) {
    Bytes cert = MakeCertificate(Key());
    ASSERT_EQ(ImportCert(m_card, "ABC", 3, 1, cert.data(), static_cast<int>(cert.size())), KEY_OK);

    std::vector<CK_OBJECT_HANDLE> certs = Objects(CKO_CERTIFICATE);
    ASSERT_EQ(certs.size(), 1u);
    // The ID is the name "ABC", the key spec as the digit '1' and a zero byte.
    EXPECT_EQ(Attribute(certs[0], CKA_ID), (Bytes{0x41, 0x42, 0x43, 0x31, 0x00}));
    // The container attribute has the name and the zero byte but no key spec digit, so it is the
    // same for both key specs.
    EXPECT_EQ(Attribute(certs[0], CKA_VENDOR_CONTAINER), (Bytes{0x41, 0x42, 0x43, 0x00}));

    // Starting from an invalid handle makes sure that the handle compared below was written by the
    // lookup.
    CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
    EXPECT_EQ(GetDeviceList()->FindCertObject(m_hSession, &found, 1, "ABC", 3), KEY_OK);
    EXPECT_EQ(found, certs[0]);
    // A successful lookup leaves KEY_OK as the layer error as well.
    EXPECT_EQ(GetDeviceList()->GetLayerError(), KEY_OK);
}

TEST_F(ContainerLookupTest, StandedIdObjectIsFoundOnlyWhenNoExternIdObjectExists) {
    // This ID is the key spec as a single byte of value 1, not the digit '1' that ends an
    // ExternID.
    CK_OBJECT_HANDLE standed = RawCertificate(Bytes{0x01}, "ABC");
    CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
    ASSERT_EQ(GetDeviceList()->FindCertObject(m_hSession, &found, 1, "ABC", 3), KEY_OK);
    EXPECT_EQ(found, standed);

    // The first object stays on the token, so the same lookup now has two candidates and must
    // switch to the one whose ID is "ABC1".
    CK_OBJECT_HANDLE externId = RawCertificate(Terminated("ABC1"), "ABC");
    ASSERT_EQ(GetDeviceList()->FindCertObject(m_hSession, &found, 1, "ABC", 3), KEY_OK);
    EXPECT_EQ(found, externId);
    // Key spec 2 has neither ID.
    EXPECT_EQ(GetDeviceList()->FindCertObject(m_hSession, &found, 2, "ABC", 3),
              LAYER_ERR_NOT_FOUND);
}

TEST_F(ContainerLookupTest, PrivateKeyWhoseDecryptFlagDoesNotFitItsKeySpecIsNotFound) {
    // A key object with the ExternID of key spec 1 but CKA_DECRYPT false.
    common::SecretBytes n, d, p, q;
    ASSERT_TRUE(keys::GetRsaComponent(Key(), OSSL_PKEY_PARAM_RSA_N, n));
    ASSERT_TRUE(keys::GetRsaComponent(Key(), OSSL_PKEY_PARAM_RSA_D, d));
    ASSERT_TRUE(keys::GetRsaComponent(Key(), OSSL_PKEY_PARAM_RSA_FACTOR1, p));
    ASSERT_TRUE(keys::GetRsaComponent(Key(), OSSL_PKEY_PARAM_RSA_FACTOR2, q));
    Bytes id = Terminated("K1"), name = Terminated("K");
    unsigned char e[] = {1, 0, 1};
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_KEY_TYPE type = CKK_RSA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    Create({{CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &yes, 1},
            {CKA_PRIVATE, &yes, 1},
            {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())},
            {CKA_KEY_TYPE, &type, sizeof(type)},
            {CKA_MODULUS, n.data(), static_cast<CK_ULONG>(n.size())},
            {CKA_PUBLIC_EXPONENT, e, 3},
            {CKA_PRIVATE_EXPONENT, d.data(), static_cast<CK_ULONG>(d.size())},
            {CKA_PRIME_1, p.data(), static_cast<CK_ULONG>(p.size())},
            {CKA_PRIME_2, q.data(), static_cast<CK_ULONG>(q.size())},
            {CKA_VENDOR_CONTAINER, name.data(), static_cast<CK_ULONG>(name.size())},
            {CKA_DECRYPT, &no, 1},
            {CKA_SIGN, &yes, 1}});
    CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
    EXPECT_EQ(GetDeviceList()->FindPrivateKeyObject(m_hSession, &found, 1, "K", 1),
              LAYER_ERR_NOT_FOUND);
    EXPECT_EQ(GetDeviceList()->FindPrivateKeyObject(m_hSession, &found, 2, "K", 1),
              LAYER_ERR_NOT_FOUND);
}

TEST_F(ContainerLookupTest, StatedNameLengthIsTakenAsGiven) {
    // Both lookups below pass the same string "ABC"; the stated length alone decides, so 2 misses
    // the object and 3 finds it.
    ASSERT_EQ(ImportPrivate("ABC", 1), KEY_OK);
    CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
    // Three bytes "ABC" without the terminator do not match "ABC\0".
    EXPECT_EQ(GetDeviceList()->FindPrivateKeyObject(m_hSession, &found, 1, "ABC", 2),
              LAYER_ERR_NOT_FOUND);
    EXPECT_EQ(GetDeviceList()->FindPrivateKeyObject(m_hSession, &found, 1, "ABC", 3), KEY_OK);
}

TEST_F(ContainerLookupTest, KeySpecsOfOneContainerAreIndependent) {
    ASSERT_EQ(ImportPrivate("C", 1), KEY_OK);
    ASSERT_EQ(ImportPrivate("C", 2), KEY_OK);
    // Both objects carry the container "C", so a search by container returns the two together.
    // Only the ID separates them.
    std::vector<CK_OBJECT_HANDLE> keys = Objects(CKO_PRIVATE_KEY, "C");
    ASSERT_EQ(keys.size(), 2u);
    CK_OBJECT_HANDLE one = CK_INVALID_HANDLE, two = CK_INVALID_HANDLE;
    ASSERT_EQ(GetDeviceList()->FindPrivateKeyObject(m_hSession, &one, 1, "C", 1), KEY_OK);
    ASSERT_EQ(GetDeviceList()->FindPrivateKeyObject(m_hSession, &two, 2, "C", 1), KEY_OK);
    // Different handles show that the second import did not replace the first, as the replace
    // policy works per container and key spec.
    EXPECT_NE(one, two);
    EXPECT_EQ(Attribute(one, CKA_ID), Terminated("C1"));
    EXPECT_EQ(Attribute(two, CKA_ID), Terminated("C2"));
}

TEST_F(ContainerLookupTest, DeleteSameOnEmptyTokenDestroysNothing) {
    kavotest::SoftTokenControl control;
    // Starts the call record afresh, so that calls made during setup are not counted.
    control.ResetRecord();
    // Having nothing to delete counts as success. An import into an empty container depends on
    // this, since it deletes before it creates.
    EXPECT_EQ(GetDeviceList()->DeleteSamePrivateKeyObject(m_hSession, 1, "none", 4), KEY_OK);
    EXPECT_EQ(GetDeviceList()->DeleteSameCertObject(m_hSession, 1, "none", 4), KEY_OK);
    EXPECT_EQ(control.CallCount("C_DestroyObject"), 0u);
}

TEST_F(ContainerLookupTest, DeleteSameDestroysOnlyTheObjectTheLookupReturns) {
    CK_OBJECT_HANDLE standed = RawCertificate(Bytes{0x01}, "ABC");
    // This object has the ExternID, which the lookup prefers, so it is the one deleted. The object
    // with the one-byte ID is left although it has the same container and key spec.
    RawCertificate(Terminated("ABC1"), "ABC");
    ASSERT_EQ(GetDeviceList()->DeleteSameCertObject(m_hSession, 1, "ABC", 3), KEY_OK);
    std::vector<CK_OBJECT_HANDLE> left = Objects(CKO_CERTIFICATE, "ABC");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], standed);
}

// A failing first C_FindObjectsInit: the certificate lookup passes the code
// up, the key lookups answer "not found" so that an import goes on.
TEST_F(ContainerLookupTest, FirstSearchThatCannotStart) {
    struct Case {
        const char *name;
        // The three lookups share one signature, so a member pointer lets a single loop drive them
        // all.
        int (CPkcs11Layer::*find)(CK_SESSION_HANDLE, CK_OBJECT_HANDLE *, int, const char *, int);
        int expected;
    } const cases[] = {
        {"Cert", &CPkcs11Layer::FindCertObject, static_cast<int>(CKR_DEVICE_ERROR)},
        {"PrivateKey", &CPkcs11Layer::FindPrivateKeyObject, LAYER_ERR_NOT_FOUND},
        {"PublicKey", &CPkcs11Layer::FindPublicKeyObject, LAYER_ERR_NOT_FOUND},
    };
    kavotest::SoftTokenControl control;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fault has to be used up by the lookup itself, because the direct C_FindObjectsInit
        // further down expects CKR_OK.
        control.SetFault("C_FindObjectsInit", CKR_DEVICE_ERROR, true);
        CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
        EXPECT_EQ((GetDeviceList()->*c.find)(m_hSession, &found, 1, "ABC", 3), c.expected);
        // The layer error must be the code the lookup returned, also where the device error was
        // turned into "not found".
        EXPECT_EQ(GetDeviceList()->GetLayerError(), c.expected);
        // No search is left running on the session.
        EXPECT_EQ(Functions()->C_FindObjectsInit(m_hSession, nullptr, 0), CKR_OK);
        // Ends the search opened by the check, or the next case could not start its own.
        Functions()->C_FindObjectsFinal(m_hSession);
    }
}

TEST_F(ContainerLookupTest, FailingSearchStepIsPassedUpAndTheSearchEnded) {
    // The wanted key exists, so "not found" would be a wrong answer here.
    ASSERT_EQ(ImportPrivate("ABC", 1), KEY_OK);
    kavotest::SoftTokenControl control;
    // The search starts and then fails while fetching handles. Unlike a failed start, this error
    // is not turned into "not found" by the key lookup.
    control.SetFault("C_FindObjects", CKR_DEVICE_ERROR, true);
    CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
    EXPECT_EQ(GetDeviceList()->FindPrivateKeyObject(m_hSession, &found, 1, "ABC", 3),
              static_cast<int>(CKR_DEVICE_ERROR));
    EXPECT_EQ(Functions()->C_FindObjectsInit(m_hSession, nullptr, 0), CKR_OK);
    Functions()->C_FindObjectsFinal(m_hSession);
}

TEST_F(ContainerLookupTest, ContainerNameLongerThanTheOldIdBufferWorks) {
    std::string name(3000, 'n');
    ASSERT_EQ(ImportPrivate(name.c_str(), 1), KEY_OK);
    std::vector<CK_OBJECT_HANDLE> keys = Objects(CKO_PRIVATE_KEY, name.c_str());
    ASSERT_EQ(keys.size(), 1u);
    // The ID has 3000 name bytes, one digit and the zero byte, 3002 in all, and must be stored
    // whole.
    EXPECT_EQ(Attribute(keys[0], CKA_ID), Terminated(name + "1"));
    CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
    EXPECT_EQ(GetDeviceList()->FindPrivateKeyObject(m_hSession, &found, 1, name.c_str(),
                                                    static_cast<int>(name.size())),
              KEY_OK);
    // Storing the long ID is only half of it: the lookup has to build the same 3002 bytes to
    // match.
    EXPECT_EQ(found, keys[0]);
}

TEST_F(ContainerLookupTest, UnusableContainerArgumentsAreRefusedBeforeTheModule) {
    kavotest::SoftTokenControl control;
    control.ResetRecord();
    CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
    // A null name is refused even though the stated length is valid, and below a valid name is
    // refused for its negative length.
    EXPECT_EQ(GetDeviceList()->FindPublicKeyObject(m_hSession, &found, 1, nullptr, 3),
              KEY_ERR_PARAM);
    EXPECT_EQ(GetDeviceList()->FindPublicKeyObject(m_hSession, &found, 1, "ABC", -5),
              KEY_ERR_PARAM);
    // No search was started, so the arguments are checked before any call to the module.
    EXPECT_EQ(control.CallCount("C_FindObjectsInit"), 0u);
}

}  // namespace
}  // namespace keytest
