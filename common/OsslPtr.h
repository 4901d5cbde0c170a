// Owning pointers for OpenSSL objects, one family for the whole project:
// an object is freed on every path by leaving its scope. Header-only, so
// that only the code that uses OpenSSL sees its headers.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <memory>

namespace common {

// Calls the OpenSSL free function Free; some of them return a value,
// which an owner has no use for.
template <auto Free>
struct OsslFree {
    template <typename T>
    void operator()(T *p) const {
        Free(p);
    }
};

template <typename T, auto Free>
using OsslPtr = std::unique_ptr<T, OsslFree<Free>>;

using BioPtr = OsslPtr<BIO, BIO_free>;
// Numbers may hold key material: cleared before they are freed.
using BnPtr = OsslPtr<BIGNUM, BN_clear_free>;
using CipherCtxPtr = OsslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using CipherPtr = OsslPtr<EVP_CIPHER, EVP_CIPHER_free>;
using LibCtxPtr = OsslPtr<OSSL_LIB_CTX, OSSL_LIB_CTX_free>;
using DecoderCtxPtr = OsslPtr<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free>;
using EcdsaSigPtr = OsslPtr<ECDSA_SIG, ECDSA_SIG_free>;
using MacCtxPtr = OsslPtr<EVP_MAC_CTX, EVP_MAC_CTX_free>;
using MacPtr = OsslPtr<EVP_MAC, EVP_MAC_free>;
using MdCtxPtr = OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using MdPtr = OsslPtr<EVP_MD, EVP_MD_free>;
using ParamBldPtr = OsslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamPtr = OsslPtr<OSSL_PARAM, OSSL_PARAM_free>;
using Pkcs12Ptr = OsslPtr<PKCS12, PKCS12_free>;
using ProviderPtr = OsslPtr<OSSL_PROVIDER, OSSL_PROVIDER_unload>;
using PkeyCtxPtr = OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using PkeyPtr = OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using X509Ptr = OsslPtr<X509, X509_free>;

}  // namespace common
