#include "provision/TokenInitBlock.h"

namespace provision {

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
    common::TokenInitFields fields;
    fields.initArg5 = static_cast<uint32_t>(initArg5);
    fields.initArg1 = static_cast<uint32_t>(initArg1);
    fields.userPin = userPin;
    fields.profileByte = profile.profileByte;
    fields.publicMemory = profile.publicMemory;
    fields.privateMemory = profile.privateMemory;
    return common::EncodeTokenInit(fields);
}

}  // namespace provision
