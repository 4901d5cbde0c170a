/*
 * Parses a PEM private key once and writes it out twice as DER, as the whole pair and as the
 * public half, next to its modulus length. LoadKeyPair hands the parsed key to Encode for each
 * form. A key that cannot be read or encoded fails the test but still returns, with the buffers
 * concerned left empty.
 */
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "tests/crypto/TestKeys.h"

namespace cryptotest {

namespace {

Bytes Encode(EVP_PKEY *key, int selection) {
    // For RSA, "type-specific" gives the bare PKCS#1 structures.
    OSSL_ENCODER_CTX *ctx =
        OSSL_ENCODER_CTX_new_for_pkey(key, selection, "DER", "type-specific", nullptr);
    unsigned char *data = nullptr;
    size_t len = 0;
    Bytes out;
    if (ctx && OSSL_ENCODER_to_data(ctx, &data, &len) == 1) out.assign(data, data + len);
    OPENSSL_free(data);
    OSSL_ENCODER_CTX_free(ctx);
    return out;
}

}  // namespace

RsaKeyPair LoadKeyPair(const char *pem) {
    RsaKeyPair pair;
    BIO *bio = BIO_new_mem_buf(pem, -1);
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    EXPECT_NE(key, nullptr) << "test key unreadable";
    if (key == nullptr) return pair;
    pair.privateDer = Encode(key, OSSL_KEYMGMT_SELECT_KEYPAIR);
    pair.publicDer = Encode(key, OSSL_KEYMGMT_SELECT_PUBLIC_KEY);
    pair.modulusBytes = static_cast<size_t>(EVP_PKEY_get_size(key));
    EVP_PKEY_free(key);
    EXPECT_FALSE(pair.privateDer.empty());
    EXPECT_FALSE(pair.publicDer.empty());
    return pair;
}

}  // namespace cryptotest
