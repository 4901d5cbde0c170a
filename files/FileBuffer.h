// Heap work buffers of the file operations: n bytes plus one zero byte
// beyond them, allocated without being cleared first, since every byte up
// to n is written before it is used. Running out of memory is a result,
// not an exception.
#pragma once

#include <climits>
#include <cstring>
#include <memory>
#include <new>

class CFileBuffer {
public:
    // False when n bytes (and the terminator) cannot be had.
    bool Allocate(unsigned long n) {
        if (n == ULONG_MAX) return false;
        m_bytes.reset(new (std::nothrow) unsigned char[n + 1]);
        if (!m_bytes) return false;
        m_bytes[n] = 0;
        return true;
    }
    // n bytes of one value.
    bool Fill(unsigned long n, unsigned char value) {
        if (!Allocate(n)) return false;
        std::memset(m_bytes.get(), value, n);
        return true;
    }
    // A copy of n bytes of data.
    bool Copy(const unsigned char *data, unsigned long n) {
        if (!Allocate(n)) return false;
        if (n != 0) std::memcpy(m_bytes.get(), data, n);
        return true;
    }
    unsigned char *data() { return m_bytes.get(); }

private:
    std::unique_ptr<unsigned char[]> m_bytes;
};
