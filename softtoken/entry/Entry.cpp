#include "softtoken/entry/Entry.h"

#include <cstring>

namespace kst {

void PadField(unsigned char *field, size_t width, const std::string &text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

}  // namespace kst
