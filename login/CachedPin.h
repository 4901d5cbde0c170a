// The security officer PIN last given to VerifyPIN, kept for the life of the
// process so that KavoKeyBlank can re-initialise the token with it. It is the
// one PIN copy the library keeps; it never goes to a file or a trace.
#pragma once

// Capacity of the cache in bytes; a longer PIN is refused, never truncated.
constexpr int kCachedPinCapacity = 1024;

// The cached PIN's bytes (kCachedPinCapacity bytes, zero past the PIN) and
// its length; all zero and 0 until a security officer PIN is cached.
const unsigned char *CachedPinData();
int CachedPinLength();

// Replaces the cached PIN: the whole buffer is zeroed, then pinLen bytes are
// copied to its start. Returns false and leaves the cache as it was when
// pinLen is negative or above kCachedPinCapacity, or pin is null with a
// length.
bool StoreCachedPin(const unsigned char *pin, int pinLen);
