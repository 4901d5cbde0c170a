// A zero-filled buffer for one call's cipher data, in secret memory: it may
// hold plaintext or key bytes. An allocation that fails is reported by
// IsValid rather than thrown, so that the caller can answer with a code.
#pragma once

#include <cstddef>
#include <new>

#include "common/Secret.h"

class CWorkBuffer {
public:
    explicit CWorkBuffer(size_t size) {
        try {
            m_bytes.resize(size);
            m_valid = true;
        } catch (const std::bad_alloc &) {
        }
    }
    CWorkBuffer(const CWorkBuffer &) = delete;
    CWorkBuffer &operator=(const CWorkBuffer &) = delete;

    // False when the memory could not be allocated.
    bool IsValid() const { return m_valid; }
    unsigned char *Data() { return m_bytes.data(); }
    size_t Size() const { return m_bytes.size(); }

private:
    common::SecretBytes m_bytes;
    bool m_valid = false;
};
