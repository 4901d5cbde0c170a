// One object as the module holds it in memory.
#pragma once

#include <memory>

#include "softtoken/crypto/EcKey.h"
#include "softtoken/crypto/RsaKey.h"
#include "softtoken/store/Codec.h"

namespace kst {

struct Object {
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    int64_t row = 0;              // store row; 0 for a session object
    CK_SESSION_HANDLE owner = 0;  // session of a session object
    bool isToken = false;
    bool isPrivate = false;
    bool open = true;  // false: private and still sealed
    CK_ULONG size = 0;
    // The row body as the store holds it, kept for a private object only (to
    // seal it again at logout); a public one's body is its attributes encoded.
    Bytes stored;
    AttrMap attrs;
    // The key parsed on first use; objects are replaced, never changed in
    // place, so the cache always matches the attributes.
    mutable std::shared_ptr<RsaKey> rsa;
    mutable std::shared_ptr<EcKey> ec;
};

using ObjectPtr = std::shared_ptr<Object>;

}  // namespace kst
