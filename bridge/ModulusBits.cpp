#include "bridge/ModulusBits.h"

#include <cstring>
#include <vector>

namespace bridge {

namespace {

// The number of significant bits of a big-endian unsigned integer.
CK_ULONG SignificantBits(const std::vector<unsigned char> &n) {
    size_t i = 0;
    while (i < n.size() && n[i] == 0) ++i;
    if (i == n.size()) return 0;
    CK_ULONG bits = static_cast<CK_ULONG>((n.size() - i - 1) * 8);
    for (unsigned char top = n[i]; top != 0; top >>= 1) ++bits;
    return bits;
}

bool ReadModulus(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h,
                 std::vector<unsigned char> &modulus) {
    CK_ATTRIBUTE a = {CKA_MODULUS, nullptr, 0};
    if (f->C_GetAttributeValue(s, h, &a, 1) != CKR_OK || a.ulValueLen == 0 ||
        a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return false;
    modulus.assign(a.ulValueLen, 0);
    a.pValue = modulus.data();
    return f->C_GetAttributeValue(s, h, &a, 1) == CKR_OK;
}

}  // namespace

CK_RV GetAttributeValueWithModulusBits(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                                       CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl,
                                       CK_ULONG count) {
    // The room the caller gives, before the module marks the attribute.
    CK_ULONG at = count;
    CK_ULONG room = 0;
    for (CK_ULONG i = 0; tmpl != nullptr && i < count; ++i) {
        if (tmpl[i].type == CKA_MODULUS_BITS) {
            at = i;
            room = tmpl[i].ulValueLen;
            break;
        }
    }
    CK_RV rv = f->C_GetAttributeValue(session, object, tmpl, count);
    if (rv != CKR_ATTRIBUTE_TYPE_INVALID || at == count) return rv;
    for (CK_ULONG i = 0; i < count; ++i)
        if (i != at && tmpl[i].ulValueLen == CK_UNAVAILABLE_INFORMATION) return rv;
    CK_ATTRIBUTE &bits = tmpl[at];
    if (bits.ulValueLen != CK_UNAVAILABLE_INFORMATION) return rv;
    std::vector<unsigned char> modulus;
    if (!ReadModulus(f, session, object, modulus)) return rv;
    const CK_ULONG value = SignificantBits(modulus);
    if (bits.pValue != nullptr) {
        if (room < sizeof value) {
            bits.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            return CKR_BUFFER_TOO_SMALL;
        }
        std::memcpy(bits.pValue, &value, sizeof value);
    }
    bits.ulValueLen = sizeof value;
    return CKR_OK;
}

}  // namespace bridge
