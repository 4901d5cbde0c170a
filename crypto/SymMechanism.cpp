#include "crypto/SymMechanism.h"

#include "kavocsp11/module_ext.h"

std::atomic<CK_MECHANISM_TYPE> SymMechanism{0};

unsigned long SymBlockSize(CK_MECHANISM_TYPE mechanism) {
    return mechanism == CKM_KAVO_SSF_ECB ? 16 : 8;
}
