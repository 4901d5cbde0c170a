#include "bridge/StandardTemplate.h"

#include <cstring>

#include "kavocsp11/module_ext.h"

namespace bridge {

namespace {

const CK_ATTRIBUTE *Find(const CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_ATTRIBUTE_TYPE type) {
    for (CK_ULONG i = 0; i < count; ++i)
        if (tmpl[i].type == type) return &tmpl[i];
    return nullptr;
}

// A DES, double or triple DES key: their length is fixed by the type.
bool FixedLengthSecretKey(const CK_ATTRIBUTE *tmpl, CK_ULONG count) {
    const CK_ATTRIBUTE *type = Find(tmpl, count, CKA_KEY_TYPE);
    CK_KEY_TYPE value = 0;
    if (type == nullptr || type->pValue == nullptr || type->ulValueLen != sizeof value)
        return false;
    std::memcpy(&value, type->pValue, sizeof value);
    return value == CKK_DES || value == CKK_DES2 || value == CKK_DES3;
}

// The label that carries a container attribute's value (see the header).
CK_ATTRIBUTE CarriedLabel(const CK_ATTRIBUTE &container, std::vector<unsigned char> &bytes) {
    const unsigned char *v = static_cast<const unsigned char *>(container.pValue);
    const CK_ULONG n = v != nullptr ? container.ulValueLen : 0;
    const bool wellFormed =
        n != 0 && v[n - 1] == 0 && std::memchr(v, 0, static_cast<size_t>(n - 1)) == nullptr;
    if (wellFormed) return {CKA_LABEL, container.pValue, n - 1};
    bytes.assign(v, v + n);
    bytes.push_back(0);
    return {CKA_LABEL, bytes.data(), static_cast<CK_ULONG>(bytes.size())};
}

}  // namespace

CK_ATTRIBUTE_PTR StandardTemplate(CK_ATTRIBUTE_PTR tmpl, CK_ULONG &count, TemplateUse use,
                                  std::vector<CK_ATTRIBUTE> &copy,
                                  std::vector<unsigned char> &bytes) {
    if (tmpl == nullptr) return tmpl;
    const CK_ATTRIBUTE *cls = Find(tmpl, count, CKA_CLASS);
    CK_OBJECT_CLASS value = 0;
    if (cls == nullptr || cls->pValue == nullptr || cls->ulValueLen != sizeof value) return tmpl;
    std::memcpy(&value, cls->pValue, sizeof value);
    const CK_ATTRIBUTE *container = Find(tmpl, count, CKA_VENDOR_CONTAINER);
    const bool dropExtractable = use == TemplateUse::kCreate && value == CKO_PUBLIC_KEY &&
                                 Find(tmpl, count, CKA_EXTRACTABLE) != nullptr;
    const bool dropValueLen = use == TemplateUse::kCreate && value == CKO_SECRET_KEY &&
                              Find(tmpl, count, CKA_VALUE_LEN) != nullptr &&
                              FixedLengthSecretKey(tmpl, count);
    if (container == nullptr && !dropExtractable && !dropValueLen) return tmpl;
    copy.clear();
    copy.reserve(count);
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE a = tmpl[i];
        if (dropExtractable && a.type == CKA_EXTRACTABLE) continue;
        if (dropValueLen && a.type == CKA_VALUE_LEN) continue;
        if (container != nullptr && a.type == CKA_LABEL) continue;
        if (a.type == CKA_VENDOR_CONTAINER) a = CarriedLabel(a, bytes);
        copy.push_back(a);
    }
    count = static_cast<CK_ULONG>(copy.size());
    return copy.data();
}

}  // namespace bridge
