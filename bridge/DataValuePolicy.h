// When a change of a data object's value takes the rewrite path
// (DataRewrite.h) instead of the module's own C_SetAttributeValue.
//
// Triggers, each a behaviour of the module, learnt once per module and kept
// for the life of the process:
//   - refused: C_SetAttributeValue of CKA_VALUE answers
//     CKR_ATTRIBUTE_READ_ONLY on a data object whose CKA_MODIFIABLE is not
//     false (SoftHSM2 keeps every data object's value read-only);
//   - not kept: it answers CKR_OK, yet the value read back at once differs
//     from the one written. The read-back is done on the first change in
//     each session until the module has shown either behaviour.
//   - known: a module that shows the new value in the process that wrote it
//     and stores something else, so that no read-back in that process can
//     see the loss (tpm2-pkcs11 1.9 keeps a private data object's new value
//     in memory only), recognised once by its C_GetInfo manufacturer;
//   - asked: the rewrite setting (KAVOBRIDGE_REWRITE_DATA=1), for such a
//     module that the list of known ones does not name.
// A module with none of these keeps the plain call. Only a template of the
// one attribute CKA_VALUE on a data object is looked at; every other
// change goes to the module as it is.
#pragma once

#include <p11-kit/pkcs11.h>

#include <mutex>
#include <set>

namespace bridge {

class CDataValuePolicy {
public:
    explicit CDataValuePolicy(bool rewriteAsked) : m_rewrite(rewriteAsked) {}

    CK_RV SetAttributeValue(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                            CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count);
    // A closed session's handle may come back for another session.
    void SessionClosed(CK_SESSION_HANDLE session);
    void AllSessionsClosed();

    // Whether the module has shown that it needs the rewrite path.
    bool Rewrites() const;

    CDataValuePolicy(const CDataValuePolicy &) = delete;
    CDataValuePolicy &operator=(const CDataValuePolicy &) = delete;

private:
    // Looks the module up in the known ones, on the first change only.
    void Identify(CK_FUNCTION_LIST_PTR f);
    bool NeedsCheck(CK_SESSION_HANDLE session);
    void Checked(CK_SESSION_HANDLE session);
    void Learnt();

    mutable std::mutex m_lock;
    bool m_rewrite;
    bool m_identified = false;
    std::set<CK_SESSION_HANDLE> m_checked;
};

// The bridge's one policy, with the setting read once.
CDataValuePolicy &DataValuePolicy();

}  // namespace bridge
