// The mechanisms the token implements, as one table: key sizes, uses and
// the handler of the mechanism's family.
#pragma once

#include <vector>

#include "softtoken/admin/StoreAdmin.h"
#include "softtoken/mech/Handler.h"

namespace kst {

// The hash column's value for mechanisms that hash nothing themselves.
constexpr CK_MECHANISM_TYPE kNoHash = CK_UNAVAILABLE_INFORMATION;

struct MechanismRow {
    CK_MECHANISM_TYPE type;
    CK_ULONG minKey, maxKey;  // as CK_MECHANISM_INFO reports them
    CK_FLAGS flags;           // CKF_ENCRYPT, CKF_SIGN, CKF_GENERATE, ...
    bool maker;               // the maker's types, left out when listSsf is off
    const Handler &(*handler)();
    CK_MECHANISM_TYPE hash;  // the hash a hash-and-sign or digest mechanism applies
};

// The token's mechanism list: the implemented ones (maker types unless
// the token's figures leave them out), then the configured extra types.
std::vector<CK_MECHANISM_TYPE> TokenMechanisms(const TokenSettings &t);
// Info of a listed mechanism; false when the token does not list it.
bool MechanismInfo(const TokenSettings &t, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO &info);
// The row of an implemented mechanism the token lists and allows for the
// use (a CKF_ flag such as CKF_SIGN); null otherwise.
const MechanismRow *MechanismFor(const TokenSettings &t, CK_MECHANISM_TYPE type, CK_FLAGS use);
// The hash column of an implemented mechanism (CKM_SHA256_RSA_PKCS:
// CKM_SHA256); kNoHash for the others and for unknown types.
CK_MECHANISM_TYPE MechanismHash(CK_MECHANISM_TYPE type);
inline bool MechanismAllows(const TokenSettings &t, CK_MECHANISM_TYPE type, CK_FLAGS use) {
    return MechanismFor(t, type, use) != nullptr;
}

}  // namespace kst
