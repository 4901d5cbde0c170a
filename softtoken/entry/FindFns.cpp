// Object search: the matches are collected at C_FindObjectsInit and handed
// out in order.
#include "softtoken/core/Attributes.h"
#include "softtoken/entry/Entry.h"

using namespace kst;

extern "C" {

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return RunEntry("C_FindObjectsInit", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        CK_RV rv = m.GetSession(hSession, s, t);
        if (rv != CKR_OK) return rv;
        if (s->findActive) return CKR_OPERATION_ACTIVE;
        AttrMap tmpl;
        rv = ReadTemplate(pTemplate, ulCount, tmpl, false);
        if (rv == CKR_TEMPLATE_INCONSISTENT) {
            // Two different values for one attribute match nothing.
            tmpl.clear();
            s->found.clear();
            s->foundPos = 0;
            s->findActive = true;
            return CKR_OK;
        }
        if (rv != CKR_OK) return rv;
        t->Find(tmpl, s->found);
        s->foundPos = 0;
        s->findActive = true;
        return CKR_OK;
    });
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                    CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) {
    return RunEntry("C_FindObjects", Needs::kInit, [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        CK_RV rv = m.GetSession(hSession, s, t);
        if (rv != CKR_OK) return rv;
        if (!s->findActive) return CKR_OPERATION_NOT_INITIALIZED;
        if (!pulObjectCount || (!phObject && ulMaxObjectCount)) return CKR_ARGUMENTS_BAD;
        CK_ULONG n = 0;
        while (n < ulMaxObjectCount && s->foundPos < s->found.size()) {
            CK_OBJECT_HANDLE h = s->found[s->foundPos++];
            ObjectPtr o = t->Get(h);
            // Objects destroyed or hidden since the search began are skipped.
            if (o && t->Visible(*o)) phObject[n++] = h;
        }
        *pulObjectCount = n;
        return CKR_OK;
    });
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    return RunEntry("C_FindObjectsFinal", Needs::kInit, [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        CK_RV rv = m.GetSession(hSession, s, t);
        if (rv != CKR_OK) return rv;
        if (!s->findActive) return CKR_OPERATION_NOT_INITIALIZED;
        s->findActive = false;
        s->found.clear();
        s->foundPos = 0;
        return CKR_OK;
    });
}

}  // extern "C"
