// An EC key on one of the named prime curves the token offers (P-256 and
// P-384), parsed once from CKA_EC_PARAMS and CKA_EC_POINT or CKA_VALUE and
// kept with its object.
#pragma once

#include <memory>

#include "softtoken/crypto/Ossl.h"
#include "softtoken/store/Codec.h"

namespace kst {

class EcKey {
public:
    // A public key from CKA_EC_PARAMS and CKA_EC_POINT (the point as a DER
    // OCTET STRING, or bare as some applications give it); a private key
    // from CKA_EC_PARAMS and CKA_VALUE.
    static CK_RV FromAttrs(const AttrMap &attrs, bool isPrivate, std::shared_ptr<EcKey> &out);
    // Generates a key pair on the curve of ecParams; CKA_EC_POINT goes into
    // pub, CKA_VALUE into priv, CKA_EC_PARAMS into both.
    static CK_RV Generate(const Bytes &ecParams, AttrMap &pub, AttrMap &priv);

    // Bytes of one coordinate: a signature is twice this long.
    size_t FieldBytes() const { return m_field; }
    size_t Bits() const { return m_field * 8; }
    bool IsPrivate() const { return m_private; }
    // A fresh operation context on the key, in the module's context.
    PkeyCtxPtr NewCtx() const;

private:
    PkeyPtr m_key;
    size_t m_field = 0;
    bool m_private = false;
};

}  // namespace kst
