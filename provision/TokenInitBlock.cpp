#include "provision/TokenInitBlock.h"

#include <cstddef>

namespace provision {

namespace {

void PutLe(TokenInitBlock &block, size_t offset, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        block[offset + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

void Put32(TokenInitBlock &block, size_t offset, uint32_t value) { PutLe(block, offset, value, 4); }

}  // namespace

InitProfile ChooseInitProfile(CK_VERSION hardware, bool lists29, bool lists21) {
    if (hardware.major == 3 && hardware.minor == 0) return InitProfile{9, 49000, 15000};
    if (hardware.major == 1 && hardware.minor == 6) return InitProfile{9, 30000, 15000};
    if (lists29) return InitProfile{6, 30000, 7000};
    if (lists21) return InitProfile{9, 30000, 10000};
    return InitProfile{9, 30000, 15000};
}

bool ListsMechanism(const CK_MECHANISM_TYPE *list, CK_ULONG count, CK_MECHANISM_TYPE type) {
    for (CK_ULONG i = 0; i < count; ++i) {
        if (list[i] == type) return true;
    }
    return false;
}

TokenInitBlock BuildTokenInitBlock(int initArg5, int initArg1, const unsigned char *userPin,
                                   const InitProfile &profile) {
    TokenInitBlock block{};
    block[KAVO_INIT_OFF(0)] = 1;
    block[KAVO_INIT_OFF(1)] = 0;
    Put32(block, KAVO_INIT_OFF(2), static_cast<uint32_t>(initArg5));
    Put32(block, KAVO_INIT_OFF(6), 0);
    Put32(block, KAVO_INIT_OFF(10), static_cast<uint32_t>(initArg1));
    PutLe(block, KAVO_INIT_OFF(14), reinterpret_cast<uintptr_t>(userPin), KAVO_INIT_ADDR_WIDTH);
    block[KAVO_INIT_OFF(18)] = 10;
    block[KAVO_INIT_OFF(19)] = 10;
    block[KAVO_INIT_OFF(20)] = profile.byte20;
    block[KAVO_INIT_OFF(21)] = 9;
    Put32(block, KAVO_INIT_OFF(22), profile.word22);
    Put32(block, KAVO_INIT_OFF(26), profile.word26);
    Put32(block, KAVO_INIT_OFF(30), 0);
    block[KAVO_INIT_OFF(34)] = 0;
    block[KAVO_INIT_OFF(35)] = 1;
    block[KAVO_INIT_OFF(36)] = 0;
    block[KAVO_INIT_OFF(37)] = 0;
    return block;
}

}  // namespace provision
