// A byte buffer for key material and passwords: wiped before it is freed.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <vector>

namespace keys {

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(size_t size) : m_bytes(size) {}
    SecretBytes(const unsigned char *data, size_t size) : m_bytes(data, data + size) {}
    ~SecretBytes() { Wipe(); }
    SecretBytes(SecretBytes &&other) noexcept : m_bytes(std::move(other.m_bytes)) {}
    SecretBytes &operator=(SecretBytes &&other) noexcept {
        if (this != &other) {
            Wipe();
            m_bytes = std::move(other.m_bytes);
        }
        return *this;
    }
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;

    unsigned char *data() { return m_bytes.data(); }
    const unsigned char *data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    void resize(size_t size) {
        Wipe();
        m_bytes.assign(size, 0);
    }

private:
    void Wipe() {
        if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    }
    std::vector<unsigned char> m_bytes;
};

}  // namespace keys
