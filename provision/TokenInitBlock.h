// The parameter block that the module's own initialisation entry receives,
// and the token-dependent values in it.
#pragma once

#include <p11-kit/pkcs11.h>

#include <array>
#include <cstdint>

#include "kavocsp11/module_ext.h"

namespace provision {

using TokenInitBlock = std::array<unsigned char, KAVO_INIT_BLOCK_SIZE>;

// The three fields that depend on the token's hardware and mechanisms; what
// they mean is the module's business.
struct InitProfile {
    unsigned char byte20;
    uint32_t word22;
    uint32_t word26;
};

// Picks the profile by hardware version, then by the maker's mechanisms.
InitProfile ChooseInitProfile(CK_VERSION hardware, bool lists29, bool lists21);

// Whether the first count entries of a mechanism list hold the type.
bool ListsMechanism(const CK_MECHANISM_TYPE *list, CK_ULONG count, CK_MECHANISM_TYPE type);

// Fills the block: little-endian, no padding; the user PIN goes in by its
// address, which is as wide as a pointer.
TokenInitBlock BuildTokenInitBlock(int initArg5, int initArg1, const unsigned char *userPin,
                                   const InitProfile &profile);

}  // namespace provision
