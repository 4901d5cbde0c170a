// What the library and the prompt program both need of their line
// protocol: hex texts, and a buffer for secrets that is wiped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ui {
namespace posix {

// A byte buffer wiped when it goes: it may hold a PIN.
class SecretBytes {
public:
    SecretBytes() = default;
    ~SecretBytes() { Wipe(); }
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    std::vector<char> &Bytes() { return m_bytes; }
    const std::vector<char> &Bytes() const { return m_bytes; }
    void Wipe();

private:
    std::vector<char> m_bytes;
};

std::string HexEncode(const char *data, size_t len);
// False for a text that is not hex.
bool HexDecode(const char *text, size_t len, std::vector<char> &out);

}  // namespace posix
}  // namespace ui
