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

}  // namespace

CK_ATTRIBUTE_PTR StandardTemplate(CK_ATTRIBUTE_PTR tmpl, CK_ULONG &count, TemplateUse use,
                                  std::vector<CK_ATTRIBUTE> &copy) {
    if (tmpl == nullptr) return tmpl;
    const CK_ATTRIBUTE *cls = Find(tmpl, count, CKA_CLASS);
    CK_OBJECT_CLASS value = 0;
    if (cls == nullptr || cls->pValue == nullptr || cls->ulValueLen != sizeof value) return tmpl;
    std::memcpy(&value, cls->pValue, sizeof value);
    const bool container = Find(tmpl, count, CKA_VENDOR_CONTAINER) != nullptr;
    const bool dropExtractable = use == TemplateUse::kCreate && value == CKO_PUBLIC_KEY &&
                                 Find(tmpl, count, CKA_EXTRACTABLE) != nullptr;
    const bool dropValueLen = use == TemplateUse::kCreate && value == CKO_SECRET_KEY &&
                              Find(tmpl, count, CKA_VALUE_LEN) != nullptr &&
                              FixedLengthSecretKey(tmpl, count);
    if (!container && !dropExtractable && !dropValueLen) return tmpl;
    CK_ATTRIBUTE_TYPE carrier = value == CKO_CERTIFICATE ? CKA_URL : CKA_LABEL;
    const bool carry = container && Find(tmpl, count, carrier) == nullptr;
    copy.clear();
    copy.reserve(count);
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE a = tmpl[i];
        if (dropExtractable && a.type == CKA_EXTRACTABLE) continue;
        if (dropValueLen && a.type == CKA_VALUE_LEN) continue;
        if (carry && a.type == CKA_VENDOR_CONTAINER) a.type = carrier;
        copy.push_back(a);
    }
    count = static_cast<CK_ULONG>(copy.size());
    return copy.data();
}

}  // namespace bridge
