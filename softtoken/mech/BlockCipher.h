// The multi-part EVP cipher operation the block cipher families share
// (DES, triple DES, AES, the maker's cipher): ECB and CBC without padding,
// CBC with PKCS#7 padding, and counter mode.
#pragma once

#include <string>

#include "softtoken/crypto/Ossl.h"
#include "softtoken/mech/Operation.h"

namespace kst {

enum class CipherMode { kEcb, kCbc, kCbcPad, kCtr };

// A cipher fetched once from the module's context; null when OpenSSL does
// not have it. Fetching per operation costs more than a small cipher run.
EVP_CIPHER *FetchCipher(const std::string &name);

// ECB takes no parameter, CBC an IV of one block, CTR a CK_AES_CTR_PARAMS.
CK_RV CheckModeParams(CipherMode mode, const CK_MECHANISM &m, size_t block);

// Starts the cipher "name" (an OpenSSL name such as "AES-128-CBC") with
// the key and the mechanism's IV or counter block.
CK_RV StartBlockCipher(const std::string &name, CipherMode mode, const CK_MECHANISM &m,
                       const Bytes &key, bool encrypt, OperationPtr &out);

}  // namespace kst
