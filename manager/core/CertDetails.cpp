#include "CertDetails.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <iterator>

#include "common/OsslPtr.h"

namespace manager {

namespace {

constexpr std::time_t kSoonSeconds = 30 * 24 * 60 * 60;

std::string BioText(BIO *bio) {
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    return len > 0 && data != nullptr ? std::string(data, static_cast<size_t>(len)) : std::string();
}

std::string NameLine(const X509_NAME *name) {
    common::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return std::string();
    return BioText(bio.get());
}

std::string CommonName(const X509_NAME *name) {
    const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (at < 0) return std::string();
    const ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    unsigned char *utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, value);
    if (len < 0) return std::string();
    std::string text(reinterpret_cast<char *>(utf8), static_cast<size_t>(len));
    OPENSSL_free(utf8);
    return text;
}

bool TimeText(const ASN1_TIME *t, std::string &text) {
    struct tm tm {};
    if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return false;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UTC", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    text = buf;
    return true;
}

// -1, 0 or 1 as t is before, at or after the moment; 2 when unknown.
int Compare(const ASN1_TIME *t, std::time_t moment) {
    int days = 0, seconds = 0;
    common::OsslPtr<ASN1_TIME, ASN1_TIME_free> at(ASN1_TIME_set(nullptr, moment));
    if (!at || ASN1_TIME_diff(&days, &seconds, at.get(), t) != 1) return 2;
    if (days == 0 && seconds == 0) return 0;
    return days > 0 || seconds > 0 ? 1 : -1;
}

std::string Hex(const unsigned char *bytes, size_t len, const char *separator) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < len; ++i) {
        if (i > 0) text += separator;
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

std::string KeyUsage(X509 *cert) {
    struct Bit {
        uint32_t flag;
        const char *name;
    };
    static const Bit kBits[] = {
        {KU_DIGITAL_SIGNATURE, "digitalSignature"},
        {KU_NON_REPUDIATION, "nonRepudiation"},
        {KU_KEY_ENCIPHERMENT, "keyEncipherment"},
        {KU_DATA_ENCIPHERMENT, "dataEncipherment"},
        {KU_KEY_AGREEMENT, "keyAgreement"},
        {KU_KEY_CERT_SIGN, "keyCertSign"},
        {KU_CRL_SIGN, "cRLSign"},
        {KU_ENCIPHER_ONLY, "encipherOnly"},
        {KU_DECIPHER_ONLY, "decipherOnly"},
    };
    const uint32_t usage = X509_get_key_usage(cert);
    if (usage == UINT32_MAX) return std::string();  // no extension: any use
    std::string text;
    for (const Bit &bit : kBits) {
        if ((usage & bit.flag) == 0) continue;
        if (!text.empty()) text += ", ";
        text += bit.name;
    }
    return text;
}

}  // namespace

bool ReadCertDetails(const std::vector<unsigned char> &der, std::time_t now, CertDetails &details) {
    details = CertDetails{};
    const unsigned char *p = der.data();
    common::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) {
        ERR_clear_error();
        return false;
    }
    details.subject = NameLine(X509_get_subject_name(cert.get()));
    details.issuer = NameLine(X509_get_issuer_name(cert.get()));
    details.subjectCommonName = CommonName(X509_get_subject_name(cert.get()));
    const ASN1_INTEGER *serial = X509_get0_serialNumber(cert.get());
    if (serial != nullptr)
        details.serial =
            Hex(ASN1_STRING_get0_data(serial), static_cast<size_t>(ASN1_STRING_length(serial)), "");
    const ASN1_TIME *from = X509_get0_notBefore(cert.get());
    const ASN1_TIME *until = X509_get0_notAfter(cert.get());
    if (TimeText(from, details.notBefore) && TimeText(until, details.notAfter)) {
        details.notYetValid = Compare(from, now) == 1;
        details.expired = Compare(until, now) == -1;
        details.expiresSoon = !details.expired && Compare(until, now + kSoonSeconds) <= 0;
    }
    details.keyUsage = KeyUsage(cert.get());
    if (EVP_PKEY *key = X509_get0_pubkey(cert.get())) details.keyBits = EVP_PKEY_get_bits(key);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    if (X509_digest(cert.get(), EVP_sha256(), digest, &digestLen) == 1)
        details.sha256 = Hex(digest, digestLen, ":");
    ERR_clear_error();
    return true;
}

std::string CertificatePem(const std::vector<unsigned char> &der) {
    const unsigned char *p = der.data();
    common::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    common::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!cert || !bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) {
        ERR_clear_error();
        return std::string();
    }
    return BioText(bio.get());
}

}  // namespace manager
