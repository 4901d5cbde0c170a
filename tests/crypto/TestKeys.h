// Test RSA keys and the DER forms the library takes and gives.
#pragma once

#include <cstddef>
#include <vector>

namespace cryptotest {

extern const char *const kRsa1024Pem;
extern const char *const kRsa2048Pem;
extern const char *const kRsa3072Pem;
extern const char *const kRsa4096Pem;

using Bytes = std::vector<unsigned char>;

struct RsaKeyPair {
    Bytes privateDer;  // PKCS#1 RSAPrivateKey
    Bytes publicDer;   // PKCS#1 RSAPublicKey
    size_t modulusBytes = 0;
};

// Parses a PEM key of this file; fails the test when it cannot.
RsaKeyPair LoadKeyPair(const char *pem);

}  // namespace cryptotest
