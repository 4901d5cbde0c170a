// Import of a PKCS#12 file: its RSA private key, the public key of its
// certificate and the certificate itself go into one key container. The
// file's further certificates (the CA chain) are not imported.
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "common/OsslPtr.h"
#include "keys/CertFields.h"
#include "keys/ContainerNaming.h"
#include "keys/PfxContext.h"
#include "keys/RsaKeyCodec.h"
#include "token/Pkcs11Layer.h"

int CPkcs11Layer::ImportPfxData(CK_SESSION_HANDLE hSession, int keySpec, const char *containerName,
                                int containerNameLen, const char *password,
                                const unsigned char *pfx, int pfxLen) {
    return LayerOp([&]() -> int {
        if (pfx == nullptr || password == nullptr) return KEY_ERR_PARAM;
        if (pfxLen <= 0) return KEY_ERR_PFX;

        OPENSSL_init_crypto(
            OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CONFIG,
            nullptr);

        // The file is read, and its keys decoded, in the library's own context
        // (legacy ciphers of older files). The scope ends before the token is
        // called: the module may use OpenSSL too, and must find the process's
        // context as the application set it up. The keys keep what they need
        // of the context they were made in.
        common::PkeyPtr privateKey;
        common::X509Ptr cert;
        common::PkeyPtr publicKey;
        {
            keys::CPfxContextScope scope;
            const unsigned char *p = pfx;
            common::Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, pfxLen));
            if (!p12) {
                ERR_clear_error();
                return KEY_ERR_PFX;
            }
            EVP_PKEY *rawKey = nullptr;
            X509 *rawCert = nullptr;
            int parsed = PKCS12_parse(p12.get(), password, &rawKey, &rawCert, nullptr);
            privateKey.reset(rawKey);
            cert.reset(rawCert);
            if (parsed != 1 || !keys::IsRsaKey(privateKey.get())) {
                ERR_clear_error();
                return KEY_ERR_PFX;
            }
            publicKey.reset(X509_get_pubkey(cert.get()));
            if (!publicKey) ERR_clear_error();
        }

        // Everything the three objects need is checked before the first change
        // to the token, so a file that cannot be stored whole changes nothing.
        if (!keys::IsValidContainer(containerName, containerNameLen)) return KEY_ERR_PARAM;
        keys::RsaPrivateParts parts;
        if (!keys::ReadPrivateParts(privateKey.get(), parts)) return KEY_ERR_PARAM;
        if (!keys::IsRsaKey(publicKey.get())) return LAYER_ERR_BAD_CERT;
        keys::CertFields fields;
        int rv = keys::ReadCertFields(*this, cert.get(), fields);
        if (rv != KEY_OK) return rv;

        // Each object replaces the container's old one of its class. When the
        // module refuses a later object, the objects this import made are
        // removed again, so no half-made container stays; the old objects they
        // replaced stay replaced.
        rv = CreatePrivateKeyObject(hSession, keySpec, containerName, containerNameLen,
                                    privateKey.get());
        if (rv != KEY_OK) return rv;
        rv = CreatePublicKeyObject(hSession, keySpec, containerName, containerNameLen,
                                   publicKey.get());
        if (rv != KEY_OK) {
            DeleteSamePrivateKeyObject(hSession, keySpec, containerName, containerNameLen);
            return rv;
        }
        rv = CreateCertObject(hSession, keySpec, containerName, containerNameLen, cert.get());
        if (rv != KEY_OK) {
            DeleteSamePublicKeyObject(hSession, keySpec, containerName, containerNameLen);
            DeleteSamePrivateKeyObject(hSession, keySpec, containerName, containerNameLen);
        }
        return rv;
    });
}
