#include "common/Secret.h"

#include <algorithm>
#include <cstring>

namespace common {

void Wipe(void *data, size_t size) {
    if (data == nullptr || size == 0) return;
#if defined(__GNUC__) || defined(__clang__)
    std::memset(data, 0, size);
    // The compiler must assume that the empty assembly reads the memory, so
    // the zeros above are not dead stores it may drop.
    __asm__ __volatile__("" : : "r"(data) : "memory");
#else
    volatile unsigned char *p = static_cast<volatile unsigned char *>(data);
    while (size-- > 0) *p++ = 0;
#endif
}

SecretBytes::SecretBytes(const void *data, size_t size)
    : m_bytes(static_cast<const unsigned char *>(data),
              static_cast<const unsigned char *>(data) + size) {}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept {
    if (this != &other) {
        clear();
        m_bytes = std::move(other.m_bytes);
    }
    return *this;
}

void SecretBytes::resize(size_t size) {
    Wipe(m_bytes);
    m_bytes.assign(size, 0);
}

void SecretBytes::clear() { Wipe(m_bytes); }

void SecretBytes::append(const void *data, size_t size) {
    if (size == 0) return;
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    if (m_bytes.size() + size > m_bytes.capacity()) {
        // Grown by hand: the vector's own growth would free the old memory
        // with the secret still in it.
        std::vector<unsigned char> grown;
        grown.reserve(std::max(m_bytes.size() + size, 2 * m_bytes.capacity()));
        grown.assign(m_bytes.begin(), m_bytes.end());
        clear();
        m_bytes.swap(grown);
    }
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
}

}  // namespace common
