// The mechanisms the token implements, with their key sizes and uses.
#pragma once

#include <vector>

#include "softtoken/admin/StoreAdmin.h"

namespace kst {

// The token's mechanism list: the implemented ones (maker types unless
// the token's figures leave them out), then the configured extra types.
std::vector<CK_MECHANISM_TYPE> TokenMechanisms(const TokenSettings &t);
// Info of a listed mechanism; false when the token does not list it.
bool MechanismInfo(const TokenSettings &t, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO &info);
// True when the token lists the mechanism and it may be used for the use
// (a CKF_ flag such as CKF_SIGN).
bool MechanismAllows(const TokenSettings &t, CK_MECHANISM_TYPE type, CK_FLAGS use);

}  // namespace kst
