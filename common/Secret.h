// Secrets in memory: the one wipe of the project and the one buffer type for
// PINs, key material and plaintext. Every copy of a secret that the project
// makes lives in a SecretBytes or is wiped with Wipe, so that the places
// where secrets are kept can be audited from this file.
#pragma once

#include <cstddef>
#include <vector>

namespace common {

// Overwrites size bytes at data with zeros in a way the compiler keeps,
// even when the memory is never read again. Null or zero size is a no-op.
void Wipe(void *data, size_t size);

// Wipes the elements of a vector and leaves it empty.
template <typename T>
void Wipe(std::vector<T> &bytes) {
    if (!bytes.empty()) Wipe(bytes.data(), bytes.size() * sizeof(T));
    bytes.clear();
}

// A byte buffer wiped before its memory goes: when it is destroyed, moved
// over, resized, cleared, or grows into new memory.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(size_t size) : m_bytes(size) {}
    SecretBytes(const void *data, size_t size);
    ~SecretBytes() { clear(); }
    SecretBytes(SecretBytes &&other) noexcept : m_bytes(std::move(other.m_bytes)) {}
    SecretBytes &operator=(SecretBytes &&other) noexcept;
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;

    unsigned char *data() { return m_bytes.data(); }
    const unsigned char *data() const { return m_bytes.data(); }
    // The same bytes for the interfaces that take char.
    char *chars() { return reinterpret_cast<char *>(m_bytes.data()); }
    const char *chars() const { return reinterpret_cast<const char *>(m_bytes.data()); }
    size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    unsigned char &operator[](size_t i) { return m_bytes[i]; }
    unsigned char operator[](size_t i) const { return m_bytes[i]; }

    // Wipes the contents and leaves size zero bytes.
    void resize(size_t size);
    // Wipes the contents and leaves the buffer empty.
    void clear();
    // Adds bytes at the end; contents moved to larger memory are wiped
    // where they were.
    void append(const void *data, size_t size);
    void push_back(char byte) { append(&byte, 1); }

private:
    std::vector<unsigned char> m_bytes;
};

}  // namespace common
