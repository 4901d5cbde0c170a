// The security officer PINs the bridge has seen accepted, per slot.
//
// Auxiliary entry 0 re-initialises a token with C_InitToken, which needs the
// token's SO PIN. The library's own SO PIN cache lives in the library, out
// of the bridge's reach; but every SO PIN the library uses goes through the
// bridge. So the bridge keeps, for each slot, the last SO PIN that the
// target accepted in this process: a C_Login as CKU_SO that answered CKR_OK,
// a C_SetPIN that answered CKR_OK in a session where the SO is logged in
// (the new PIN), or a C_InitToken that answered CKR_OK. A PIN that was never
// accepted is never kept. Each PIN is kept with the serial number of the
// token that accepted it, and handed out only while the slot holds that
// same token: a PIN is never tried on a token put in its place. The PINs
// live in process memory only, are wiped when replaced, at C_Finalize and
// when the bridge is unloaded, and are used for nothing but entry 0.
#pragma once

#include <p11-kit/pkcs11.h>

#include <map>
#include <mutex>
#include <string>

#include "common/Secret.h"

namespace bridge {

class CSoPinCache {
public:
    static CSoPinCache &Get();

    // Keeps the PIN for the slot and the token's serial number, replacing
    // (and wiping) the one before. Nothing is kept when memory runs out.
    void Remember(CK_SLOT_ID slot, const std::string &serial, const unsigned char *pin,
                  CK_ULONG len);
    // A copy of the slot's PIN when it was accepted by the token of this
    // serial number; empty otherwise.
    common::SecretBytes Copy(CK_SLOT_ID slot, const std::string &serial) const;
    void ForgetAll();

private:
    struct Kept {
        std::string serial;
        common::SecretBytes pin;
    };
    mutable std::mutex m_mutex;
    std::map<CK_SLOT_ID, Kept> m_pins;
};

// The serial number field of the token in the slot, as the target reports
// it; false when C_GetTokenInfo fails.
bool TokenSerial(CK_FUNCTION_LIST_PTR list, CK_SLOT_ID slot, std::string &serial);

}  // namespace bridge
