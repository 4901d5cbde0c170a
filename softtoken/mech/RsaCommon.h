// Steps the RSA families share: the key check, one EVP_PKEY operation
// with a padding set up by the family, and the hash-then-sign operation
// of the CKM_SHA*_RSA_PKCS(_PSS) mechanisms.
#pragma once

#include <functional>

#include "softtoken/mech/Operation.h"

namespace kst {

// Sets the padding (and its hashes) on a fresh context.
using RsaPadding = std::function<bool(EVP_PKEY_CTX *)>;

// An RSA key of the class the use needs: private to sign, decrypt and
// unwrap, public to verify, encrypt and wrap. Parses it on first use.
CK_RV CheckRsaKey(const Object &key, CK_FLAGS use);

// One whole-message operation; use is CKF_SIGN, CKF_ENCRYPT or CKF_DECRYPT.
// The output has the length convention of CheckOutput; decryption learns
// the exact length only by decrypting, so a short buffer then gets it.
CK_RV RsaRun(const RsaKey &key, CK_FLAGS use, const RsaPadding &pad, const unsigned char *in,
             size_t inLen, unsigned char *out, CK_ULONG *outLen);
CK_RV RsaVerify(const RsaKey &key, const RsaPadding &pad, const unsigned char *in, size_t inLen,
                const unsigned char *sig, size_t sigLen);

// Unwrapping: decrypts a wrapped key of a length the family checked into
// value; the value is wiped when decryption fails, whose "invalid" answer
// becomes CKR_WRAPPED_KEY_INVALID.
CK_RV RsaUnwrapValue(const RsaKey &key, const RsaPadding &pad, const unsigned char *in,
                     size_t inLen, Bytes &value);

// Hash and sign (or verify) in parts with the digest md.
CK_RV StartRsaDigestSign(const ObjectPtr &key, const char *md, bool sign, const RsaPadding &pad,
                         OperationPtr &out);

}  // namespace kst
