#include "bridge/SoPinCache.h"

#include <new>

namespace bridge {

CSoPinCache &CSoPinCache::Get() {
    static CSoPinCache cache;
    return cache;
}

void CSoPinCache::Remember(CK_SLOT_ID slot, const std::string &serial, const unsigned char *pin,
                           CK_ULONG len) {
    if (pin == nullptr || len == 0) return;
    try {
        Kept kept{serial, common::SecretBytes(pin, len)};
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pins[slot] = std::move(kept);
    } catch (const std::bad_alloc &) {
        // Not kept: entry 0 then answers that it cannot initialise.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pins.erase(slot);
    }
}

common::SecretBytes CSoPinCache::Copy(CK_SLOT_ID slot, const std::string &serial) const {
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_pins.find(slot);
        if (it == m_pins.end() || it->second.serial != serial) return common::SecretBytes();
        return common::SecretBytes(it->second.pin.data(), it->second.pin.size());
    } catch (const std::bad_alloc &) {
        return common::SecretBytes();
    }
}

void CSoPinCache::ForgetAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pins.clear();
}

bool TokenSerial(CK_FUNCTION_LIST_PTR list, CK_SLOT_ID slot, std::string &serial) {
    CK_TOKEN_INFO info{};
    if (list->C_GetTokenInfo(slot, &info) != CKR_OK) return false;
    serial.assign(reinterpret_cast<const char *>(info.serialNumber), sizeof info.serialNumber);
    return true;
}

}  // namespace bridge
