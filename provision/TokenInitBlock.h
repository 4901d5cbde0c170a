// The parameter block that the module's own initialisation entry receives,
// and the token-dependent values in it.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>

#include "common/InitBlock.h"

namespace provision {

using common::TokenInitBlock;

// The three fields that depend on the token's hardware and mechanisms; what
// they mean is the module's business.
struct InitProfile {
    uint8_t profileByte;
    uint32_t publicMemory;
    uint32_t privateMemory;
};

// Picks the profile by hardware version, then by the maker's mechanisms.
InitProfile ChooseInitProfile(CK_VERSION hardware, bool lists29, bool lists21);

// Whether the first count entries of a mechanism list hold the type.
bool ListsMechanism(const CK_MECHANISM_TYPE *list, CK_ULONG count, CK_MECHANISM_TYPE type);

// The block with the library's fixed values, the two arguments, the user
// PIN's address and the token's profile.
TokenInitBlock BuildTokenInitBlock(int initArg5, int initArg1, const unsigned char *userPin,
                                   const InitProfile &profile);

}  // namespace provision
