// A second implementation to compare the token's results with: the openssl
// command where it runs, the OpenSSL library in this process under Windows.
#pragma once

#include <string>

#include "tests/crypto/TestKeys.h"

namespace cryptotest {

// ECB encryption without padding; cipher is "des-ecb", "des-ede3-ecb" or
// "sm4-ecb". Empty on failure (the test fails).
Bytes ReferenceEcbEncrypt(const std::string &cipher, const Bytes &key, const Bytes &data);
// PKCS#1 v1.5 encryption (block type 2) with a DER RSAPublicKey.
Bytes ReferenceRsaEncrypt(const Bytes &publicDer, const Bytes &data);
// Recovers the data of a PKCS#1 v1.5 block type 1 with a DER RSAPublicKey.
Bytes ReferenceVerifyRecover(const Bytes &publicDer, const Bytes &signature);

// The library's block padding, written out independently.
Bytes Padded(const Bytes &data, size_t block);

}  // namespace cryptotest
