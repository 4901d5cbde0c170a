// ECB ciphers of the secret keys: DES, triple DES and the maker's cipher
// (SM4). Data must be a whole number of blocks; nothing is padded.
#pragma once

#include "softtoken/crypto/Ossl.h"
#include "softtoken/store/Codec.h"

namespace kst {

// Key length a key type must have (0: not a cipher key of ours).
size_t SymKeyLength(CK_KEY_TYPE type);
// The key type a mechanism needs and the block size (0: not an ECB mechanism).
bool SymMechanism(CK_MECHANISM_TYPE mech, size_t &block);
bool SymKeyFits(CK_MECHANISM_TYPE mech, CK_KEY_TYPE type);
CK_RV SymCrypt(CK_MECHANISM_TYPE mech, CK_KEY_TYPE type, const Bytes &key, bool encrypt,
               const unsigned char *in, size_t inLen, unsigned char *out);

}  // namespace kst
