// Process-wide cache of the last security officer PIN.
#include "login/CachedPin.h"

#include <cstring>

#include "common/Secret.h"

namespace {

unsigned char CachedPin[kCachedPinCapacity];
int CachedPinLen;

// Wipes the cache when the library is unloaded or the process ends, so the
// PIN does not outlive the process in freed memory.
struct CachedPinWiper {
    ~CachedPinWiper() {
        common::Wipe(CachedPin, sizeof(CachedPin));
        CachedPinLen = 0;
    }
} wiper;

}  // namespace

const unsigned char *CachedPinData() { return CachedPin; }

int CachedPinLength() { return CachedPinLen; }

bool StoreCachedPin(const unsigned char *pin, int pinLen) {
    if (pinLen < 0 || pinLen > kCachedPinCapacity) return false;
    if (pin == nullptr && pinLen > 0) return false;
    common::Wipe(CachedPin, sizeof(CachedPin));
    if (pinLen > 0) std::memcpy(CachedPin, pin, static_cast<size_t>(pinLen));
    CachedPinLen = pinLen;
    return true;
}
