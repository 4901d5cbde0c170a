// The standard function list of the bridge: the target's own list, with
// these entries wrapped:
//   - C_Login, C_SetPIN, C_InitToken: the SO PIN cache (SoPinCache.h);
//   - C_CreateObject, C_FindObjectsInit: the container attribute
//     (StandardTemplate.h); C_CreateObject also brings in a private key the
//     target refuses to create (PrivateKeyUnwrap.h);
//   - C_SetAttributeValue: a data object's value (DataValuePolicy.h);
//   - C_GetAttributeValue: CKA_MODULUS_BITS (ModulusBits.h);
//   - C_EncryptInit, C_Encrypt: ciphertext lengths (OutputLength.h);
//   - C_CloseSession, C_CloseAllSessions, C_Finalize: what those keep per
//     session is forgotten;
//   - C_Initialize (InitArgs.h) and C_GetSlotList (below).
// Every other entry is the target's function itself, so forwarding costs
// nothing; a wrapped entry on its common path costs a call and a check.
//
// C_GetSlotList asked for the slots with a token leaves out those whose
// token is not initialised (CKF_TOKEN_INITIALIZED clear, or token
// information the target cannot give). The library opens a session on
// every token listed and answers a card count with the last token's
// result; a blank token (SoftHSM2 always shows one) would make every count
// fail, and through the bridge nothing can be done with it: entry 0 needs
// an SO PIN that token accepted. Asked for every slot, the target's list
// comes back as it is. What a listing reads of the tokens is kept while the
// target's list stays the same (TokenSlots.h).
//
// C_Initialize: see InitArgs.h.
#include <p11-kit/pkcs11.h>

#include <new>
#include <string>
#include <vector>

#include "bridge/DataValuePolicy.h"
#include "bridge/InitArgs.h"
#include "bridge/ModulusBits.h"
#include "bridge/OutputLength.h"
#include "bridge/PrivateKeyUnwrap.h"
#include "bridge/SoPinCache.h"
#include "bridge/StandardTemplate.h"
#include "bridge/Target.h"
#include "bridge/TokenSlots.h"

namespace bridge {

namespace {

// The slot of a session and whether the SO is logged in on it.
bool SessionSlot(CK_SESSION_HANDLE session, CK_SLOT_ID &slot, bool &soLoggedIn) {
    CK_SESSION_INFO info{};
    if (CTarget::Get().List()->C_GetSessionInfo(session, &info) != CKR_OK) return false;
    slot = info.slotID;
    soLoggedIn = info.state == CKS_RW_SO_FUNCTIONS;
    return true;
}

void RememberForSession(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG len,
                        bool needSoLogin) {
    try {
        CK_SLOT_ID slot = 0;
        bool so = false;
        std::string serial;
        if (SessionSlot(session, slot, so) && (so || !needSoLogin) &&
            TokenSerial(CTarget::Get().List(), slot, serial))
            CSoPinCache::Get().Remember(slot, serial, pin, len);
    } catch (...) {
        // The cache is a convenience for entry 0; a failure keeps nothing.
    }
}

CK_RV BridgeLogin(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
    CK_RV rv = CTarget::Get().List()->C_Login(session, user, pin, len);
    if (rv == CKR_OK && user == CKU_SO && pin != nullptr)
        RememberForSession(session, pin, len, false);
    return rv;
}

CK_RV BridgeSetPin(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen,
                   CK_UTF8CHAR_PTR newPin, CK_ULONG newLen) {
    CK_RV rv = CTarget::Get().List()->C_SetPIN(session, oldPin, oldLen, newPin, newLen);
    // In an SO session C_SetPIN changes the SO PIN.
    if (rv == CKR_OK && newPin != nullptr) RememberForSession(session, newPin, newLen, true);
    return rv;
}

CK_RV BridgeInitToken(CK_SLOT_ID slot, CK_UTF8CHAR_PTR pin, CK_ULONG len, CK_UTF8CHAR_PTR label) {
    CK_RV rv = CTarget::Get().List()->C_InitToken(slot, pin, len, label);
    if (rv == CKR_OK) {
        try {
            TokenSlots().Forget();
        } catch (...) {
        }
    }
    if (rv == CKR_OK && pin != nullptr) {
        try {
            std::string serial;
            if (TokenSerial(CTarget::Get().List(), slot, serial))
                CSoPinCache::Get().Remember(slot, serial, pin, len);
        } catch (...) {
        }
    }
    return rv;
}

CK_RV BridgeInitialize(CK_VOID_PTR initArgs) {
    return InitializeTarget(CTarget::Get().List(), initArgs);
}

CK_RV BridgeGetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
    CK_FUNCTION_LIST_PTR f = CTarget::Get().List();
    if (!tokenPresent || count == nullptr) return f->C_GetSlotList(tokenPresent, slots, count);
    return TokenSlots().List(f, slots, count);
}

CK_RV BridgeFinalize(CK_VOID_PTR reserved) {
    CK_RV rv = CTarget::Get().List()->C_Finalize(reserved);
    if (rv == CKR_OK) {
        try {
            CSoPinCache::Get().ForgetAll();
            TokenSlots().Forget();
            DataValuePolicy().AllSessionsClosed();
            OutputLength().AllSessionsClosed();
        } catch (...) {
        }
    }
    return rv;
}

CK_RV BridgeCreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
                         CK_OBJECT_HANDLE_PTR object) {
    try {
        std::vector<CK_ATTRIBUTE> copy;
        std::vector<unsigned char> bytes;
        CK_ATTRIBUTE_PTR sent = StandardTemplate(tmpl, count, TemplateUse::kCreate, copy, bytes);
        return CreateObjectOrUnwrap(CTarget::Get().List(), session, sent, count, object);
    } catch (const std::bad_alloc &) {
        return CKR_HOST_MEMORY;
    }
}

CK_RV BridgeFindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
    try {
        std::vector<CK_ATTRIBUTE> copy;
        std::vector<unsigned char> bytes;
        CK_ATTRIBUTE_PTR sent = StandardTemplate(tmpl, count, TemplateUse::kMatch, copy, bytes);
        return CTarget::Get().List()->C_FindObjectsInit(session, sent, count);
    } catch (const std::bad_alloc &) {
        return CKR_HOST_MEMORY;
    }
}

CK_RV BridgeSetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                              CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
    try {
        return DataValuePolicy().SetAttributeValue(CTarget::Get().List(), session, object, tmpl,
                                                   count);
    } catch (const std::bad_alloc &) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

CK_RV BridgeEncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                        CK_OBJECT_HANDLE key) {
    try {
        return OutputLength().EncryptInit(CTarget::Get().List(), session, mechanism, key);
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

CK_RV BridgeEncrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR out,
                    CK_ULONG_PTR outLen) {
    try {
        return OutputLength().Encrypt(CTarget::Get().List(), session, data, dataLen, out, outLen);
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

CK_RV BridgeGetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                              CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
    try {
        return GetAttributeValueWithModulusBits(CTarget::Get().List(), session, object, tmpl,
                                                count);
    } catch (const std::bad_alloc &) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

CK_RV BridgeCloseSession(CK_SESSION_HANDLE session) {
    CK_RV rv = CTarget::Get().List()->C_CloseSession(session);
    try {
        DataValuePolicy().SessionClosed(session);
        OutputLength().SessionClosed(session);
    } catch (...) {
    }
    return rv;
}

CK_RV BridgeCloseAllSessions(CK_SLOT_ID slot) {
    CK_RV rv = CTarget::Get().List()->C_CloseAllSessions(slot);
    try {
        DataValuePolicy().AllSessionsClosed();
        OutputLength().AllSessionsClosed();
    } catch (...) {
    }
    return rv;
}

CK_FUNCTION_LIST MakeList(const CK_FUNCTION_LIST &target) {
    CK_FUNCTION_LIST list = target;
    list.C_GetFunctionList = C_GetFunctionList;
    list.C_Login = BridgeLogin;
    list.C_SetPIN = BridgeSetPin;
    list.C_InitToken = BridgeInitToken;
    list.C_Finalize = BridgeFinalize;
    list.C_GetSlotList = BridgeGetSlotList;
    list.C_Initialize = BridgeInitialize;
    list.C_CreateObject = BridgeCreateObject;
    list.C_FindObjectsInit = BridgeFindObjectsInit;
    list.C_SetAttributeValue = BridgeSetAttributeValue;
    list.C_CloseSession = BridgeCloseSession;
    list.C_CloseAllSessions = BridgeCloseAllSessions;
    list.C_GetAttributeValue = BridgeGetAttributeValue;
    list.C_EncryptInit = BridgeEncryptInit;
    list.C_Encrypt = BridgeEncrypt;
    return list;
}

}  // namespace

}  // namespace bridge

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (list == nullptr) return CKR_ARGUMENTS_BAD;
    try {
        const bridge::CTarget &target = bridge::CTarget::Get();
        if (target.Status() != CKR_OK) return target.Status();
        static CK_FUNCTION_LIST bridgeList = bridge::MakeList(*target.List());
        *list = &bridgeList;
        return CKR_OK;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}
