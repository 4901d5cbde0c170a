// Heap buffers of the file operations: n bytes of a fill value plus one
// zero byte beyond them. Running out of memory is a result, not an exception.
#pragma once

#include <algorithm>
#include <climits>
#include <new>
#include <vector>

inline bool MakeFileBuffer(std::vector<unsigned char> &buffer, unsigned long n,
                           unsigned char fill) {
    if (n == ULONG_MAX) return false;
    try {
        buffer.assign(n + 1, 0);
    } catch (...) {
        return false;
    }
    std::fill_n(buffer.begin(), n, fill);
    return true;
}
