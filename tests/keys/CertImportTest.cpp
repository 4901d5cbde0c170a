// Certificate import: the object ImportCert creates (label, names, value,
// reversed serial number), the replace policy and refused certificates.
#include <cstring>

#include "KeyTestBase.h"

namespace keytest {
namespace {

class CertImportTest : public KeyTest {
protected:
    const EVP_PKEY *Key() {
        if (!m_key) m_key = GenerateRsa(1024);
        return m_key.get();
    }
    int Import(const char *container, int keySpec, const Bytes &der) {
        return ImportCert(m_card, container, static_cast<int>(std::strlen(container)), keySpec,
                          der.data(), static_cast<int>(der.size()));
    }
    common::PkeyPtr m_key;
};

// Gives the bytes without a trailing zero, since the label is stored without a terminator.
Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

TEST_F(CertImportTest, ObjectCarriesLabelNamesValueAndReversedSerial) {
    Bytes der = MakeCertificate(Key());
    ASSERT_EQ(Import("ABC", 1, der), KEY_OK);
    EXPECT_STREQ(GetLastErrorMsg(), "Operation Success!");
    std::vector<CK_OBJECT_HANDLE> certs = Objects(CKO_CERTIFICATE, "ABC");
    ASSERT_EQ(certs.size(), 1u);
    CK_OBJECT_HANDLE h = certs[0];
    EXPECT_EQ(Attribute(h, CKA_LABEL), Text("Alice's Test CA ID"));
    EXPECT_EQ(Attribute(h, CKA_SERIAL_NUMBER), (Bytes{0xA3, 0x02, 0x01}));
    EXPECT_EQ(Attribute(h, CKA_VALUE), der);
    EXPECT_FALSE(BoolAttribute(h, CKA_PRIVATE));

    const unsigned char *p = der.data();
    common::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(cert);
    const unsigned char *name = nullptr;
    size_t nameLen = 0;
    ASSERT_EQ(X509_NAME_get0_der(X509_get_subject_name(cert.get()), &name, &nameLen), 1);
    EXPECT_EQ(Attribute(h, CKA_SUBJECT), Bytes(name, name + nameLen));
    ASSERT_EQ(X509_NAME_get0_der(X509_get_issuer_name(cert.get()), &name, &nameLen), 1);
    EXPECT_EQ(Attribute(h, CKA_ISSUER), Bytes(name, name + nameLen));
}

TEST_F(CertImportTest, FirstCommonNameOfTheSubjectMakesTheLabel) {
    CertSpec spec;
    // With two common names in the subject only "First" reaches the label; "Second" leaves no
    // trace in it.
    spec.subjectCommonNames = {"First", "Second"};
    ASSERT_EQ(Import("C", 2, MakeCertificate(Key(), spec)), KEY_OK);
    std::vector<CK_OBJECT_HANDLE> certs = Objects(CKO_CERTIFICATE, "C");
    ASSERT_EQ(certs.size(), 1u);
    EXPECT_EQ(Attribute(certs[0], CKA_LABEL), Text("First's Test CA ID"));
    // The ID is the container "C" followed by the key spec digit 2.
    EXPECT_EQ(Attribute(certs[0], CKA_ID), Terminated("C2"));
}

TEST_F(CertImportTest, ImportingTwiceReplacesTheCertificate) {
    ASSERT_EQ(Import("T", 1, MakeCertificate(Key())), KEY_OK);
    CertSpec second;
    // Another serial makes the second DER differ from the first, so comparing CKA_VALUE shows
    // which certificate is left.
    second.serial = {0x42};
    Bytes der = MakeCertificate(Key(), second);
    ASSERT_EQ(Import("T", 1, der), KEY_OK);
    std::vector<CK_OBJECT_HANDLE> certs = Objects(CKO_CERTIFICATE, "T");
    ASSERT_EQ(certs.size(), 1u);
    EXPECT_EQ(Attribute(certs[0], CKA_VALUE), der);
}

// A certificate without a commonName in its subject or its issuer cannot
// be labelled: it is refused, and the container keeps its old certificate.
TEST_F(CertImportTest, CertificateWithoutCommonNameIsRefusedAndOldOneKept) {
    struct Case {
        const char *container;
        // Tells which of the two common name lists is emptied; the other keeps its default.
        bool subject;
    } const cases[] = {{"NoSubjectCN", true}, {"NoIssuerCN", false}};
    kavotest::SoftTokenControl control;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.container);
        // Each case first stores a good certificate in its own container, so that there is
        // something the refused import could have destroyed.
        Bytes old = MakeCertificate(Key());
        ASSERT_EQ(Import(c.container, 1, old), KEY_OK);
        CertSpec spec;
        (c.subject ? spec.subjectCommonNames : spec.issuerCommonNames).clear();
        // The reset comes after the good import, so the count below covers the refused one alone.
        // No destroy call means the names are checked before the old object is removed.
        control.ResetRecord();
        EXPECT_EQ(Import(c.container, 1, MakeCertificate(Key(), spec)), LAYER_ERR_BAD_CERT);
        EXPECT_EQ(GetDeviceList()->GetLayerError(), LAYER_ERR_BAD_CERT);
        EXPECT_EQ(control.CallCount("C_DestroyObject"), 0u);
        std::vector<CK_OBJECT_HANDLE> certs = Objects(CKO_CERTIFICATE, c.container);
        ASSERT_EQ(certs.size(), 1u);
        EXPECT_EQ(Attribute(certs[0], CKA_VALUE), old);
    }
}

// Bytes that are no certificate: the certificate error, nothing created.
TEST_F(CertImportTest, BytesThatAreNoCertificateAreRefused) {
    struct Case {
        const char *name;
        size_t keep;   // bytes of the good certificate kept (0: all)
        int length;    // -1: the data's length
        bool garbage;  // bytes that are no DER at all
    } const cases[] = {{"Truncated", 200, -1, false},
                       {"ShortLength", 0, 40, false},
                       {"NegativeLength", 0, -7, false},
                       {"ZeroLength", 0, 0, false},
                       {"Garbage", 0, -1, true}};
    kavotest::SoftTokenControl control;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The garbage case uses 500 equal bytes; the others start from a good certificate.
        Bytes der = c.garbage ? Bytes(500, 0x5A) : MakeCertificate(Key());
        // "Truncated" shortens the data itself, and the stated length follows it down to 200.
        // "ShortLength" leaves the data whole and states 40.
        if (c.keep > 0) der.resize(c.keep);
        // Only -1 selects the real size, so -7 and 0 are passed on as they stand.
        int len = c.length != -1 ? c.length : static_cast<int>(der.size());
        control.ResetRecord();
        EXPECT_EQ(ImportCert(m_card, "B", 1, 1, der.data(), len), LAYER_ERR_BAD_CERT);
        EXPECT_EQ(control.CallCount("C_CreateObject"), 0u);
    }
}

TEST_F(CertImportTest, NullCertificateDataIsAnInvalidArgument) {
    // A null pointer is a parameter error, unlike the zero or negative length above, which gives
    // the certificate error. The same code comes back when the key spec is 0.
    EXPECT_EQ(ImportCert(m_card, "B", 1, 1, nullptr, 100), KEY_ERR_PARAM);
    EXPECT_EQ(ImportCert(m_card, "B", 1, 0, nullptr, 100), KEY_ERR_PARAM);
    EXPECT_STREQ(GetLastErrorMsg(), "Invalid Input Parameter!");
}

TEST_F(CertImportTest, CertificateAndNamesBeyondTheOldBuffersImport) {
    // Common names of 600 and 700 bytes make names over 512 bytes and a
    // label over 1024 bytes; a long organisation makes the certificate
    // larger than 4096 bytes.
    CertSpec spec;
    spec.subjectCommonNames = {std::string(600, 's')};
    spec.issuerCommonNames = {std::string(700, 'i')};
    spec.subjectOrganisation = std::string(4000, 'o');
    // Twenty equal bytes read the same in both directions, so the expected serial needs no
    // reversing.
    spec.serial = Bytes(20, 0x7B);
    Bytes der = MakeCertificate(Key(), spec);
    // Checked before the import, so that the test cannot pass with a certificate smaller than it
    // is meant to be.
    ASSERT_GT(der.size(), 4096u);
    ASSERT_EQ(Import("Big", 1, der), KEY_OK);
    std::vector<CK_OBJECT_HANDLE> certs = Objects(CKO_CERTIFICATE, "Big");
    ASSERT_EQ(certs.size(), 1u);
    EXPECT_EQ(Attribute(certs[0], CKA_VALUE), der);
    // The label is 600 + 3 + 700 + 3 = 1306 bytes long.
    EXPECT_EQ(Attribute(certs[0], CKA_LABEL),
              Text(std::string(600, 's') + "'s " + std::string(700, 'i') + " ID"));
    EXPECT_EQ(Attribute(certs[0], CKA_SERIAL_NUMBER), Bytes(20, 0x7B));
}

}  // namespace
}  // namespace keytest
