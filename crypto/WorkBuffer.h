// A zero-filled heap buffer for one call's cipher data. Its contents are
// wiped before the memory is released: it may hold plaintext or key bytes.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <new>

class CWorkBuffer {
public:
    explicit CWorkBuffer(size_t size)
        : m_pData(size ? new (std::nothrow) unsigned char[size]() : nullptr), m_nSize(size) {}
    ~CWorkBuffer() {
        if (m_pData) {
            OPENSSL_cleanse(m_pData, m_nSize);
            delete[] m_pData;
        }
    }
    CWorkBuffer(const CWorkBuffer &) = delete;
    CWorkBuffer &operator=(const CWorkBuffer &) = delete;

    // False when the memory could not be allocated.
    bool IsValid() const { return m_pData != nullptr || m_nSize == 0; }
    unsigned char *Data() { return m_pData; }
    size_t Size() const { return m_nSize; }

private:
    unsigned char *m_pData;
    size_t m_nSize;
};
