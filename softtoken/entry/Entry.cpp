#include "softtoken/entry/Entry.h"

#include <cstring>

namespace kst {

void PadField(unsigned char *field, size_t width, const std::string &text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

CK_RV CheckOutput(const unsigned char *out, CK_ULONG *outLen, size_t need, bool &proceed) {
    proceed = false;
    if (!outLen) return CKR_ARGUMENTS_BAD;
    CK_ULONG have = *outLen;
    *outLen = static_cast<CK_ULONG>(need);
    if (!out) return CKR_OK;
    if (have < need) return CKR_BUFFER_TOO_SMALL;
    proceed = true;
    return CKR_OK;
}

}  // namespace kst
