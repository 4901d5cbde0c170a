// The cipher mechanism of the symmetric operations: one value for the whole
// process, set by the latest ImportSymKey and used by every card handle's
// SymEncryptData and SymDecryptData.
// No lock guards it; it is atomic so that threads importing at once
// overwrite each other's value without undefined behaviour.
#pragma once

#include <p11-kit/pkcs11.h>

#include <atomic>

extern std::atomic<CK_MECHANISM_TYPE> SymMechanism;

// Block size of a symmetric mechanism: 16 for the token's SSF cipher, else 8.
unsigned long SymBlockSize(CK_MECHANISM_TYPE mechanism);
