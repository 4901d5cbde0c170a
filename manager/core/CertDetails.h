// What the manager shows of a certificate, read from its DER encoding, and
// the two forms it saves one in.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace manager {

struct CertDetails {
    std::string subject, issuer;  // one line, RFC 2253 order
    std::string subjectCommonName;
    std::string serial;               // hexadecimal, most significant first
    std::string notBefore, notAfter;  // "YYYY-MM-DD HH:MM:SS UTC"
    bool expired = false;             // notAfter has passed
    bool expiresSoon = false;         // within 30 days of now, not yet expired
    bool notYetValid = false;
    std::string keyUsage;  // "digitalSignature, keyEncipherment"; empty: none stated
    int keyBits = 0;
    std::string sha256;  // fingerprint, "AB:CD:..."
};

// False when der is no X.509 certificate. now: the moment the validity is
// judged against.
bool ReadCertDetails(const std::vector<unsigned char> &der, std::time_t now, CertDetails &details);

// A PEM "CERTIFICATE" block of the DER.
std::string CertificatePem(const std::vector<unsigned char> &der);

}  // namespace manager
