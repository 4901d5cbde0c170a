#include "bridge/SoPinCache.h"

#include <new>

namespace bridge {

CPinBytes &CPinBytes::operator=(CPinBytes &&other) noexcept {
    if (this != &other) {
        Wipe();
        m_bytes = std::move(other.m_bytes);
    }
    return *this;
}

void CPinBytes::Wipe() {
    // Through a volatile pointer, so that the stores are not dropped.
    volatile unsigned char *p = m_bytes.data();
    for (size_t i = 0; i < m_bytes.size(); ++i) p[i] = 0;
    m_bytes.clear();
}

CSoPinCache &CSoPinCache::Get() {
    static CSoPinCache cache;
    return cache;
}

void CSoPinCache::Remember(CK_SLOT_ID slot, const std::string &serial, const unsigned char *pin,
                           CK_ULONG len) {
    if (pin == nullptr || len == 0) return;
    try {
        Kept kept{serial, CPinBytes(pin, len)};
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pins[slot] = std::move(kept);
    } catch (const std::bad_alloc &) {
        // Not kept: entry 0 then answers that it cannot initialise.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pins.erase(slot);
    }
}

CPinBytes CSoPinCache::Copy(CK_SLOT_ID slot, const std::string &serial) const {
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_pins.find(slot);
        if (it == m_pins.end() || it->second.serial != serial) return CPinBytes();
        return CPinBytes(it->second.pin.Data(), it->second.pin.Size());
    } catch (const std::bad_alloc &) {
        return CPinBytes();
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
