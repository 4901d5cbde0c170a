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

// The DER RSAPublicKey of a modulus and an exponent, both unsigned
// big-endian; false when they do not make a key that can be encoded.
bool EncodeRsaPublicKey(const unsigned char *modulus, size_t modulusLen,
                        const unsigned char *exponent, size_t exponentLen,
                        std::vector<unsigned char> &der);

}  // namespace keys
