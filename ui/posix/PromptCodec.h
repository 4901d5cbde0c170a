// What the library and the prompt program both need of their line
// protocol: hex texts. Answers that may hold a PIN are kept in a
// common::SecretBytes.
#pragma once

#include <cstddef>
#include <string>

#include "common/Secret.h"

namespace ui {
namespace posix {

using common::SecretBytes;

std::string HexEncode(const char *data, size_t len);
// The value of a hex digit; -1 for any other character.
int HexValue(char c);
// Appends the bytes of the hex text to out (a std::vector<char> or a
// SecretBytes); false for a text that is not hex.
template <typename Bytes>
bool HexDecode(const char *text, size_t len, Bytes &out) {
    if (len % 2 != 0) return false;
    for (size_t i = 0; i < len; i += 2) {
        int hi = HexValue(text[i]);
        int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return true;
}

}  // namespace posix
}  // namespace ui
