#include "bridge/DataValuePolicy.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/DataRewrite.h"

namespace bridge {

namespace {

bool IsDataObject(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h) {
    CK_OBJECT_CLASS cls = 0;
    CK_ATTRIBUTE a = {CKA_CLASS, &cls, sizeof cls};
    return f->C_GetAttributeValue(s, h, &a, 1) == CKR_OK && a.ulValueLen == sizeof cls &&
           cls == CKO_DATA;
}

// Whether the object's value is now exactly `value`.
bool Holds(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h,
           const CK_ATTRIBUTE &value) {
    CK_ATTRIBUTE a = {CKA_VALUE, nullptr, 0};
    if (f->C_GetAttributeValue(s, h, &a, 1) != CKR_OK || a.ulValueLen != value.ulValueLen)
        return false;
    if (a.ulValueLen == 0) return true;
    std::vector<unsigned char> stored(a.ulValueLen);
    a.pValue = stored.data();
    if (f->C_GetAttributeValue(s, h, &a, 1) != CKR_OK || a.ulValueLen != value.ulValueLen)
        return false;
    return value.pValue != nullptr && std::memcmp(stored.data(), value.pValue, stored.size()) == 0;
}

// Modules known to answer a data object's value change with CKR_OK and keep
// the new value only in the memory of the process that made it: another
// process reads the old value. By C_GetInfo's manufacturer, blank padded.
const char *const kKeepChangesInMemory[] = {
    "tpm2-software.github.io",  // tpm2-pkcs11 (1.9)
};

bool KnownToKeepChangesInMemory(CK_FUNCTION_LIST_PTR f) {
    CK_INFO info{};
    if (f->C_GetInfo == nullptr || f->C_GetInfo(&info) != CKR_OK) return false;
    std::string maker(reinterpret_cast<const char *>(info.manufacturerID),
                      sizeof info.manufacturerID);
    maker.erase(maker.find_last_not_of(' ') + 1);
    for (const char *known : kKeepChangesInMemory)
        if (maker == known) return true;
    return false;
}

bool RewriteAsked() {
    const char *v = std::getenv("KAVOBRIDGE_REWRITE_DATA");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace

CK_RV CDataValuePolicy::SetAttributeValue(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                                          CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl,
                                          CK_ULONG count) {
    if (tmpl == nullptr || count != 1 || tmpl[0].type != CKA_VALUE ||
        !IsDataObject(f, session, object))
        return f->C_SetAttributeValue(session, object, tmpl, count);
    CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
    Identify(f);
    if (Rewrites()) return RewriteDataObject(f, session, object, tmpl[0], made);

    CK_RV rv = f->C_SetAttributeValue(session, object, tmpl, count);
    if (rv == CKR_ATTRIBUTE_READ_ONLY) {
        // An object made unmodifiable is refused by the rewrite too, with
        // the same code, and teaches nothing about the module.
        CK_RV again = RewriteDataObject(f, session, object, tmpl[0], made);
        if (again == CKR_OK) Learnt();
        return again;
    }
    if (rv != CKR_OK || !NeedsCheck(session)) return rv;
    if (Holds(f, session, object, tmpl[0])) {
        Checked(session);
        return CKR_OK;
    }
    Learnt();
    return RewriteDataObject(f, session, object, tmpl[0], made);
}

bool CDataValuePolicy::Rewrites() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_rewrite;
}

void CDataValuePolicy::Identify(CK_FUNCTION_LIST_PTR f) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_identified) return;
    m_identified = true;
    if (KnownToKeepChangesInMemory(f)) m_rewrite = true;
}

bool CDataValuePolicy::NeedsCheck(CK_SESSION_HANDLE session) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_checked.count(session) == 0;
}

void CDataValuePolicy::Checked(CK_SESSION_HANDLE session) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_checked.insert(session);
}

void CDataValuePolicy::Learnt() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_rewrite = true;
    m_checked.clear();
}

void CDataValuePolicy::SessionClosed(CK_SESSION_HANDLE session) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_checked.erase(session);
}

void CDataValuePolicy::AllSessionsClosed() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_checked.clear();
}

CDataValuePolicy &DataValuePolicy() {
    static CDataValuePolicy policy(RewriteAsked());
    return policy;
}

}  // namespace bridge
