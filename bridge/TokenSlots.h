// The slots with a token that the bridge lists: the target's, less those
// whose token is not initialised (see BridgeList.cpp for why).
//
// A listing asks the target for its slots with a token in one call, into a
// buffer as long as the last list (grown and asked again when the target
// answers CKR_BUFFER_TOO_SMALL). Whether a token is initialised is read with
// C_GetTokenInfo only while it is not known to be: a token seen initialised
// is not read again until the target's list changes, which a removal or an
// insertion does; one seen blank is read again at every listing, so a token
// initialised by another program shows at the next one. A listing on an
// unchanged list thus costs the target's one C_GetSlotList, as a caller's
// own listing does.
#pragma once

#include <p11-kit/pkcs11.h>

#include <mutex>
#include <vector>

namespace bridge {

class CTokenSlots {
public:
    CTokenSlots() = default;
    // C_GetSlotList(CK_TRUE, slots, count) of the bridge over f.
    CK_RV List(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count);
    // Forgets what it knows of the tokens (C_Finalize, C_InitToken).
    void Forget();

    CTokenSlots(const CTokenSlots &) = delete;
    CTokenSlots &operator=(const CTokenSlots &) = delete;

private:
    CK_RV ReadTargetList(CK_FUNCTION_LIST_PTR f);

    std::mutex m_lock;
    std::vector<CK_SLOT_ID> m_read;   // the target's answer, room for the next one
    std::vector<CK_SLOT_ID> m_known;  // the target's list the flags below are of
    std::vector<bool> m_initialised;  // one a slot of m_known
};

CTokenSlots &TokenSlots();

}  // namespace bridge
