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

void CSoPinCache::Remember(CK_SLOT_ID slot, const unsigned char *pin, CK_ULONG len) {
    if (pin == nullptr || len == 0) return;
    try {
        CPinBytes bytes(pin, len);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pins[slot] = std::move(bytes);
    } catch (const std::bad_alloc &) {
        // Not kept: entry 0 then answers that it cannot initialise.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pins.erase(slot);
    }
}

CPinBytes CSoPinCache::Copy(CK_SLOT_ID slot) const {
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_pins.find(slot);
        if (it == m_pins.end()) return CPinBytes();
        return CPinBytes(it->second.Data(), it->second.Size());
    } catch (const std::bad_alloc &) {
        return CPinBytes();
    }
}

void CSoPinCache::ForgetAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pins.clear();
}

}  // namespace bridge
