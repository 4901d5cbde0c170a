// What the manager shows of a certificate: validity marks against a given
// moment, key usage, names, serial and the PEM form.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <string>
#include <vector>

#include "common/OsslPtr.h"
#include "manager/core/CertDetails.h"
#include "tests/keys/KeyFixtures.h"

namespace {

constexpr long kDay = 24L * 60 * 60;

// A certificate valid from notBefore to notAfter (seconds from now), with
// the key usage extension's value when one is given.
std::vector<unsigned char> CertValid(const EVP_PKEY *key, long notBefore, long notAfter,
                                     const char *usage) {
    const auto der = keytest::MakeCertificate(key);
    const unsigned char *p = der.data();
    common::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
    if (usage != nullptr) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_key_usage, usage);
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert.get(), const_cast<EVP_PKEY *>(key), EVP_sha256());
    std::vector<unsigned char> out(static_cast<size_t>(i2d_X509(cert.get(), nullptr)));
    unsigned char *w = out.data();
    i2d_X509(cert.get(), &w);
    return out;
}

TEST(CertDetailsTest, ValidityIsMarkedAgainstTheMoment) {
    const auto key = keytest::GenerateRsa(1024);
    struct Case {
        const char *name;
        long notBefore, notAfter;
        bool expired, soon, notYet;
    } const cases[] = {
        {"valid for a year", -kDay, 365 * kDay, false, false, false},
        {"expires in 29 days", -kDay, 29 * kDay, false, true, false},
        {"expires in 31 days", -kDay, 31 * kDay, false, false, false},
        {"expired yesterday", -30 * kDay, -kDay, true, false, false},
        {"valid from tomorrow", kDay, 365 * kDay, false, false, true},
    };
    const std::time_t now = std::time(nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        manager::CertDetails d;
        ASSERT_TRUE(manager::ReadCertDetails(CertValid(key.get(), c.notBefore, c.notAfter, nullptr),
                                             now, d));
        EXPECT_EQ(d.expired, c.expired);
        EXPECT_EQ(d.expiresSoon, c.soon);
        EXPECT_EQ(d.notYetValid, c.notYet);
        EXPECT_EQ(d.notAfter.size(), std::string("2027-01-01 00:00:00 UTC").size());
    }
}

TEST(CertDetailsTest, NamesSerialUsageAndSize) {
    const auto key = keytest::GenerateRsa(1024);
    manager::CertDetails d;
    ASSERT_TRUE(manager::ReadCertDetails(
        CertValid(key.get(), 0, kDay * 10 * 365, "critical,digitalSignature,keyEncipherment"),
        std::time(nullptr), d));
    EXPECT_EQ(d.subjectCommonName, "Alice");
    EXPECT_NE(d.subject.find("CN=Alice"), std::string::npos) << d.subject;
    EXPECT_NE(d.issuer.find("CN=Test CA"), std::string::npos) << d.issuer;
    EXPECT_EQ(d.serial, "0102A3");  // the fixture's serial, most significant first
    EXPECT_EQ(d.keyUsage, "digitalSignature, keyEncipherment");
    EXPECT_EQ(d.keyBits, 1024);
    ASSERT_TRUE(
        manager::ReadCertDetails(CertValid(key.get(), 0, kDay, nullptr), std::time(nullptr), d));
    EXPECT_EQ(d.keyUsage, "");
}

TEST(CertDetailsTest, PemRoundTripsAndGarbageIsRefused) {
    const auto key = keytest::GenerateRsa(1024);
    const auto der = keytest::MakeCertificate(key.get());
    const std::string pem = manager::CertificatePem(der);
    ASSERT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    common::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    common::X509Ptr back(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(back);
    std::vector<unsigned char> again(static_cast<size_t>(i2d_X509(back.get(), nullptr)));
    unsigned char *w = again.data();
    i2d_X509(back.get(), &w);
    EXPECT_EQ(again, der);

    manager::CertDetails d;
    EXPECT_FALSE(manager::ReadCertDetails({0x30, 0x03, 0x01}, 0, d));
    EXPECT_EQ(manager::CertificatePem({1, 2, 3}), "");
}

}  // namespace
