// What a container's certificate object is made of, read from a parsed
// certificate before anything on the token changes.
#pragma once

#include <openssl/types.h>

#include <string>
#include <vector>

class CPkcs11Layer;

namespace keys {

// A name's DER encoding as it was read from the certificate and its common
// name as text (the stored bytes up to the first zero byte).
struct NameParts {
    std::vector<unsigned char> der;
    std::string commonName;
};

struct CertFields {
    std::vector<unsigned char> value;  // the certificate's DER re-encoding
    NameParts subject, issuer;
    std::string label;                  // "<subject CN>'s <issuer CN> ID"
    std::vector<unsigned char> serial;  // least significant byte first
};

// KEY_OK, or LAYER_ERR_BAD_CERT when the certificate lacks a part the
// object needs (an encoding, a subject or issuer common name, a serial
// number).
int ReadCertFields(CPkcs11Layer &layer, X509 *cert, CertFields &fields);

}  // namespace keys
