// The token initialisation block that the maker's auxiliary entry 0
// receives, as named fields with one encoder (the library's) and one
// decoder (the soft token's and the bridge's). On the wire the block is
// little-endian and packed; the user PIN goes in by its address, as wide as
// a pointer, so the block is 38 bytes on 32-bit builds and 42 on 64-bit
// ones (kavocsp11/module_ext.h holds the size and offsets of that contract).
#pragma once

#include <array>
#include <cstdint>

#include "kavocsp11/module_ext.h"

namespace common {

static_assert(KAVO_INIT_BLOCK_SIZE == 34 + sizeof(void *), "38 bytes plus the wider address");

using TokenInitBlock = std::array<unsigned char, KAVO_INIT_BLOCK_SIZE>;

// The fields in block order, with the values the library always writes.
// What the fields mean to a token is its module's business; the soft token
// reads the user PIN and the two memory figures, the bridge only the PIN.
struct TokenInitFields {
    uint8_t leadIn = 1;                      // offset 0
    uint8_t reserved1 = 0;                   // offset 1
    uint32_t initArg5 = 0;                   // offset 2: InitCard's fifth argument
    uint32_t reserved6 = 0;                  // offset 6
    uint32_t initArg1 = 0;                   // offset 10: InitCard's first argument
    const unsigned char *userPin = nullptr;  // offset 14, pointer-wide: zero-terminated
    uint8_t fixed18 = 10;                    // then shifted by the wider address
    uint8_t fixed19 = 10;
    uint8_t profileByte = 9;  // 9 or 6, by the token
    uint8_t fixed21 = 9;
    uint32_t publicMemory = 30000;   // by the token
    uint32_t privateMemory = 15000;  // by the token
    uint32_t reserved30 = 0;
    uint8_t reserved34 = 0;
    uint8_t fixed35 = 1;
    uint16_t reserved36 = 0;
};

TokenInitBlock EncodeTokenInit(const TokenInitFields &fields);
// Reads the KAVO_INIT_BLOCK_SIZE bytes at block.
TokenInitFields DecodeTokenInit(const unsigned char *block);

}  // namespace common
