// RSA keys in and out of their PKCS#1 DER forms, and the components that
// the token's key objects are built from.
#pragma once

#include <cstddef>
#include <vector>

#include "common/OsslPtr.h"
#include "common/Secret.h"

namespace keys {

// A DER RSAPublicKey; null when the bytes are not one.
common::PkeyPtr DecodeRsaPublicKey(const unsigned char *der, size_t len);
// A DER RSAPrivateKey; null when the bytes are not one.
common::PkeyPtr DecodeRsaPrivateKey(const unsigned char *der, size_t len);

bool IsRsaKey(const EVP_PKEY *key);

// One component (OSSL_PKEY_PARAM_RSA_*) as an unsigned big-endian byte
// string of minimal length; false when the key does not have it.
bool GetRsaComponent(const EVP_PKEY *key, const char *param, common::SecretBytes &out);

// The components a private key object holds. ReadPrivateParts fills them
// from an RSA key; false when one is missing or the key has more than two
// primes (an object holds two; a key of more would be stored broken).
struct RsaPrivateParts {
    common::SecretBytes n, p, q, dp, dq, qinv, d;
};
bool ReadPrivateParts(const EVP_PKEY *key, RsaPrivateParts &parts);
// The modulus of an RSA key; false when the key has none.
bool ReadPublicModulus(const EVP_PKEY *key, common::SecretBytes &n);

// The DER RSAPublicKey of a modulus and an exponent, both unsigned
// big-endian; false when they do not make a key that can be encoded.
bool EncodeRsaPublicKey(const unsigned char *modulus, size_t modulusLen,
                        const unsigned char *exponent, size_t exponentLen,
                        std::vector<unsigned char> &der);

}  // namespace keys
