#include "bridge/DataRewrite.h"

#include <iterator>
#include <vector>

#include "bridge/AbortPoint.h"
#include "bridge/Session.h"

namespace bridge {

namespace {

// The attributes a new object takes over from the old one.
const CK_ATTRIBUTE_TYPE kKept[] = {CKA_CLASS, CKA_TOKEN,       CKA_PRIVATE,
                                   CKA_LABEL, CKA_APPLICATION, CKA_OBJECT_ID};

struct Value {
    CK_ATTRIBUTE_TYPE type;
    std::vector<unsigned char> bytes;
};

// One attribute of the object. False when the module does not have it (or
// will not tell), so that the new object gets the module's default.
bool ReadAttribute(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h,
                   CK_ATTRIBUTE_TYPE type, std::vector<unsigned char> &out, CK_RV &rv) {
    CK_ATTRIBUTE a = {type, nullptr, 0};
    rv = f->C_GetAttributeValue(s, h, &a, 1);
    if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE) {
        rv = CKR_OK;
        return false;
    }
    if (rv != CKR_OK) return false;
    if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return false;
    out.assign(a.ulValueLen, 0);
    a.pValue = out.empty() ? nullptr : out.data();
    if (out.empty()) return true;
    rv = f->C_GetAttributeValue(s, h, &a, 1);
    if (rv != CKR_OK) return false;
    out.resize(a.ulValueLen);
    return true;
}

// A boolean attribute that the object has and that is false.
bool IsFalse(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h,
             CK_ATTRIBUTE_TYPE type) {
    CK_BBOOL value = CK_TRUE;
    CK_ATTRIBUTE a = {type, &value, sizeof value};
    return f->C_GetAttributeValue(s, h, &a, 1) == CKR_OK && a.ulValueLen == sizeof value &&
           value == CK_FALSE;
}

std::vector<CK_ATTRIBUTE> Template(std::vector<Value> &values) {
    std::vector<CK_ATTRIBUTE> tmpl;
    tmpl.reserve(values.size() + 1);
    for (Value &v : values)
        tmpl.push_back({v.type, v.bytes.empty() ? nullptr : v.bytes.data(),
                        static_cast<CK_ULONG>(v.bytes.size())});
    return tmpl;
}

// Every object but `keep` that matches the template, collected before any
// is destroyed (a module allows one search per session at a time).
CK_RV Others(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s, std::vector<CK_ATTRIBUTE> &tmpl,
             CK_OBJECT_HANDLE keep, std::vector<CK_OBJECT_HANDLE> &others) {
    CFind find(f, s, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()));
    if (find.Status() != CKR_OK) return find.Status();
    CK_OBJECT_HANDLE handles[16];
    for (;;) {
        CK_ULONG found = 0;
        CK_RV rv = f->C_FindObjects(s, handles, static_cast<CK_ULONG>(std::size(handles)), &found);
        if (rv != CKR_OK) return rv;
        if (found == 0) return CKR_OK;
        for (CK_ULONG i = 0; i < found; ++i)
            if (handles[i] != keep) others.push_back(handles[i]);
    }
}

}  // namespace

CK_RV RewriteDataObject(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE old,
                        const CK_ATTRIBUTE &value, CK_OBJECT_HANDLE &made) {
    made = CK_INVALID_HANDLE;
    if (IsFalse(f, session, old, CKA_MODIFIABLE) || IsFalse(f, session, old, CKA_DESTROYABLE))
        return CKR_ATTRIBUTE_READ_ONLY;
    std::vector<Value> values;
    for (CK_ATTRIBUTE_TYPE type : kKept) {
        Value v{type, {}};
        CK_RV rv = CKR_OK;
        bool has = ReadAttribute(f, session, old, type, v.bytes, rv);
        if (rv != CKR_OK) return rv;
        // An empty application or object ID is the module's default anyway.
        const bool emptyDefault = type == CKA_APPLICATION || type == CKA_OBJECT_ID;
        if (has && !(emptyDefault && v.bytes.empty())) values.push_back(std::move(v));
    }
    std::vector<CK_ATTRIBUTE> tmpl = Template(values);
    AbortPoint("rewrite-read");

    std::vector<CK_ATTRIBUTE> create = tmpl;
    create.push_back(value);
    CK_RV rv =
        f->C_CreateObject(session, create.data(), static_cast<CK_ULONG>(create.size()), &made);
    if (rv != CKR_OK) {
        made = CK_INVALID_HANDLE;
        return rv;
    }
    AbortPoint("rewrite-created");

    rv = f->C_DestroyObject(session, old);
    if (rv != CKR_OK) {
        f->C_DestroyObject(session, made);
        made = CK_INVALID_HANDLE;
        return rv;
    }
    AbortPoint("rewrite-destroyed");

    // Leftovers of an interrupted rewrite; the new value stands whatever
    // happens to them, so their failures are not the result.
    std::vector<CK_OBJECT_HANDLE> others;
    Others(f, session, tmpl, made, others);
    for (CK_OBJECT_HANDLE h : others) f->C_DestroyObject(session, h);
    return CKR_OK;
}

}  // namespace bridge
