// The module's own OpenSSL library context (default and legacy providers,
// the legacy one for single DES).
#pragma once

#include <openssl/types.h>

#include "common/OsslPtr.h"
#include "common/Secret.h"
#include "softtoken/store/Sql.h"

namespace kst {

// Null when OpenSSL could not be set up.
OSSL_LIB_CTX *CryptoContext();
bool RandomBytes(unsigned char *out, size_t n);
Bytes RandomBytes(size_t n);
// The project's one wipe and its OpenSSL owners, under the names the soft
// token's code uses.
using common::BnPtr;
using common::CipherCtxPtr;
using common::CipherPtr;
using common::EcdsaSigPtr;
using common::MacCtxPtr;
using common::MacPtr;
using common::MdCtxPtr;
using common::MdPtr;
using common::ParamBldPtr;
using common::ParamPtr;
using common::PkeyCtxPtr;
using common::PkeyPtr;
using common::Wipe;

}  // namespace kst
