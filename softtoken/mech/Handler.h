// One handler per mechanism family. The mechanism table (core/Mechanisms.cpp)
// points each row at its handler; the entry points only look the row up and
// call the handler's steps: check the parameters, check the key, start the
// operation (whose update and final steps are the Operation's), and for the
// families that have them, make keys and wrap or unwrap them.
#pragma once

#include "softtoken/mech/Operation.h"

namespace kst {

class Handler {
public:
    virtual ~Handler() = default;
    // The mechanism's parameter block; most mechanisms take none.
    virtual CK_RV CheckParams(const CK_MECHANISM &m, CK_FLAGS use) const;
    // Class, key type and size of the key for the use (a CKF_ flag). The
    // CKA_ permission of the use is checked by the caller.
    virtual CK_RV CheckKey(const CK_MECHANISM &m, const Object &key, CK_FLAGS use) const;
    // Starts an operation; params and key are checked.
    virtual CK_RV Init(const CK_MECHANISM &m, const ObjectPtr &key, CK_FLAGS use,
                       OperationPtr &out) const;
    // Key generation: the value and key type of a new secret key. tmpl is
    // the caller's template (CKA_VALUE_LEN and the like).
    virtual CK_RV GenerateSecret(const CK_MECHANISM &m, const AttrMap &tmpl, CK_KEY_TYPE &type,
                                 Bytes &value) const;
    // Key-pair generation: the component attributes of both keys.
    virtual CK_RV GeneratePair(const CK_MECHANISM &m, const AttrMap &pubTmpl, CK_KEY_TYPE &type,
                               AttrMap &pub, AttrMap &priv) const;
    // Wrapping of a secret key's value under the wrapping key, with the
    // output convention of CheckOutput.
    virtual CK_RV Wrap(const CK_MECHANISM &m, const Object &wrappingKey, const Bytes &value,
                       unsigned char *out, CK_ULONG *outLen) const;
    virtual CK_RV Unwrap(const CK_MECHANISM &m, const Object &unwrappingKey,
                         const unsigned char *in, size_t inLen, Bytes &value) const;
};

// Helpers the handlers share.
CK_ULONG KeyClass(const Object &key);
CK_ULONG KeyType(const Object &key);
// The key's CKA_VALUE, empty when it has none.
const Bytes &KeyValue(const Object &key);
// The secret key's type is one of types and its value has a length the
// type allows.
CK_RV CheckSecretKey(const Object &key, std::initializer_list<CK_KEY_TYPE> types);
// Length a secret key of a fixed-length type has (0: variable or unknown).
size_t FixedKeyLength(CK_KEY_TYPE type);
// True when a value of this length is a valid key of the type.
bool SecretLengthFits(CK_KEY_TYPE type, size_t len);

// The handlers, one per family (mech/*.cpp).
const Handler &RsaPkcsHandler();
const Handler &RsaPssHandler();
const Handler &RsaOaepHandler();
const Handler &DesHandler();
const Handler &AesHandler();
const Handler &AesKeyWrapHandler();
const Handler &MakerCipherHandler();
const Handler &DigestHandler();
const Handler &HmacHandler();
const Handler &EcdsaHandler();

}  // namespace kst
