// An RSA key parsed once from its PKCS#11 component attributes and kept
// with its object, so that operations do not parse the key again.
#pragma once

#include <memory>

#include "softtoken/crypto/Ossl.h"
#include "softtoken/store/Codec.h"

namespace kst {

class RsaKey {
public:
    // Builds the key from CKA_MODULUS, CKA_PUBLIC_EXPONENT and, for a
    // private key, CKA_PRIVATE_EXPONENT and the CRT components when present.
    static CK_RV FromAttrs(const AttrMap &attrs, bool isPrivate, std::shared_ptr<RsaKey> &out);
    // Generates a key pair; the component attributes go into pub and priv.
    static CK_RV Generate(CK_ULONG bits, const Bytes &exponent, AttrMap &pub, AttrMap &priv);

    size_t ModulusBytes() const { return m_k; }
    // PKCS#1 v1.5 operations; out must hold ModulusBytes().
    CK_RV Sign(const unsigned char *in, size_t inLen, unsigned char *out, size_t &outLen) const;
    CK_RV Verify(const unsigned char *in, size_t inLen, const unsigned char *sig,
                 size_t sigLen) const;
    CK_RV Encrypt(const unsigned char *in, size_t inLen, unsigned char *out, size_t &outLen) const;
    CK_RV Decrypt(const unsigned char *in, size_t inLen, unsigned char *out, size_t &outLen) const;

    EVP_PKEY *Pkey() const { return m_key.get(); }
    bool IsPrivate() const { return m_private; }
    // A fresh operation context on the key, in the module's context.
    PkeyCtxPtr NewCtx() const;

private:
    PkeyPtr m_key;
    size_t m_k = 0;
    bool m_private = false;
};

}  // namespace kst
