// The one way from the library into the token module: one method per
// function the library calls, each with that function's own arguments and
// answer, so that tracing and any later policy on module calls live in one
// place. Nothing here changes a call or its result.
#pragma once

#include <p11-kit/pkcs11.h>

#include "kavocsp11/module_ext.h"

// Trace hook of the layer: receives source file, line and a message for
// diagnosis, here the module function called and what it answered. Its
// body is empty; it never changes a result.
inline void LayerTrace(const char * /*file*/, int /*line*/, const char * /*fmt*/, ...) {}
#define LAYER_TRACE(...) LayerTrace(__FILE__, __LINE__, __VA_ARGS__)

class CModuleCalls {
public:
    // The module's two lists, held once the module is initialised.
    void Attach(CK_FUNCTION_LIST_PTR functions, KAVO_AUX_FUNCTION_LIST *aux) {
        m_pFunctionList = functions;
        m_pAuxFunctionList = aux;
    }
    void Detach() { Attach(nullptr, nullptr); }
    bool Attached() const { return m_pFunctionList != nullptr; }
    CK_FUNCTION_LIST_PTR Functions() const { return m_pFunctionList; }
    KAVO_AUX_FUNCTION_LIST *AuxFunctions() const { return m_pAuxFunctionList; }

    CK_RV C_Initialize(CK_VOID_PTR args) const {
        return Traced("C_Initialize", m_pFunctionList->C_Initialize(args));
    }
    CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) const {
        return Traced("C_GetSlotList", m_pFunctionList->C_GetSlotList(tokenPresent, slots, count));
    }
    CK_RV C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) const {
        return Traced("C_GetSlotInfo", m_pFunctionList->C_GetSlotInfo(slot, info));
    }
    CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) const {
        return Traced("C_GetTokenInfo", m_pFunctionList->C_GetTokenInfo(slot, info));
    }
    CK_RV C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list,
                             CK_ULONG_PTR count) const {
        return Traced("C_GetMechanismList", m_pFunctionList->C_GetMechanismList(slot, list, count));
    }
    CK_RV C_InitToken(CK_SLOT_ID slot, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen,
                      CK_UTF8CHAR_PTR label) const {
        return Traced("C_InitToken", m_pFunctionList->C_InitToken(slot, pin, pinLen, label));
    }
    CK_RV C_InitPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen) const {
        return Traced("C_InitPIN", m_pFunctionList->C_InitPIN(session, pin, pinLen));
    }
    CK_RV C_SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen,
                   CK_UTF8CHAR_PTR newPin, CK_ULONG newLen) const {
        return Traced("C_SetPIN",
                      m_pFunctionList->C_SetPIN(session, oldPin, oldLen, newPin, newLen));
    }
    CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                        CK_SESSION_HANDLE_PTR session) const {
        return Traced("C_OpenSession",
                      m_pFunctionList->C_OpenSession(slot, flags, application, notify, session));
    }
    CK_RV C_CloseSession(CK_SESSION_HANDLE session) const {
        return Traced("C_CloseSession", m_pFunctionList->C_CloseSession(session));
    }
    CK_RV C_CloseAllSessions(CK_SLOT_ID slot) const {
        return Traced("C_CloseAllSessions", m_pFunctionList->C_CloseAllSessions(slot));
    }
    CK_RV C_GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) const {
        return Traced("C_GetSessionInfo", m_pFunctionList->C_GetSessionInfo(session, info));
    }
    CK_RV C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin,
                  CK_ULONG pinLen) const {
        return Traced("C_Login", m_pFunctionList->C_Login(session, user, pin, pinLen));
    }
    CK_RV C_Logout(CK_SESSION_HANDLE session) const {
        return Traced("C_Logout", m_pFunctionList->C_Logout(session));
    }
    CK_RV C_CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
                         CK_OBJECT_HANDLE_PTR object) const {
        return Traced("C_CreateObject",
                      m_pFunctionList->C_CreateObject(session, tmpl, count, object));
    }
    CK_RV C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) const {
        return Traced("C_DestroyObject", m_pFunctionList->C_DestroyObject(session, object));
    }
    CK_RV C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                              CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) const {
        return Traced("C_GetAttributeValue",
                      m_pFunctionList->C_GetAttributeValue(session, object, tmpl, count));
    }
    CK_RV C_SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                              CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) const {
        return Traced("C_SetAttributeValue",
                      m_pFunctionList->C_SetAttributeValue(session, object, tmpl, count));
    }
    CK_RV C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl,
                            CK_ULONG count) const {
        return Traced("C_FindObjectsInit",
                      m_pFunctionList->C_FindObjectsInit(session, tmpl, count));
    }
    CK_RV C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max,
                        CK_ULONG_PTR found) const {
        return Traced("C_FindObjects",
                      m_pFunctionList->C_FindObjects(session, objects, max, found));
    }
    CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session) const {
        return Traced("C_FindObjectsFinal", m_pFunctionList->C_FindObjectsFinal(session));
    }
    CK_RV C_EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                        CK_OBJECT_HANDLE key) const {
        return Traced("C_EncryptInit", m_pFunctionList->C_EncryptInit(session, mechanism, key));
    }
    CK_RV C_Encrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                    CK_ULONG_PTR outLen) const {
        return Traced("C_Encrypt", m_pFunctionList->C_Encrypt(session, in, inLen, out, outLen));
    }
    CK_RV C_DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                        CK_OBJECT_HANDLE key) const {
        return Traced("C_DecryptInit", m_pFunctionList->C_DecryptInit(session, mechanism, key));
    }
    CK_RV C_Decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                    CK_ULONG_PTR outLen) const {
        return Traced("C_Decrypt", m_pFunctionList->C_Decrypt(session, in, inLen, out, outLen));
    }
    CK_RV C_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                     CK_OBJECT_HANDLE key) const {
        return Traced("C_SignInit", m_pFunctionList->C_SignInit(session, mechanism, key));
    }
    CK_RV C_Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                 CK_ULONG_PTR outLen) const {
        return Traced("C_Sign", m_pFunctionList->C_Sign(session, in, inLen, out, outLen));
    }
    // One entry of the maker's auxiliary list. A module that leaves an
    // entry empty answers as if the function were not supported.
    CK_RV Aux(int entry, CK_SLOT_ID slot, void *arg) const {
        if (m_pAuxFunctionList == nullptr || m_pAuxFunctionList->entries[entry] == nullptr)
            return CKR_FUNCTION_NOT_SUPPORTED;
        return Traced("aux entry", m_pAuxFunctionList->entries[entry](slot, arg));
    }

private:
    static CK_RV Traced(const char *function, CK_RV rv) {
        LAYER_TRACE("%s: 0x%08lX", function, static_cast<unsigned long>(rv));
        return rv;
    }

    CK_FUNCTION_LIST_PTR m_pFunctionList = nullptr;
    KAVO_AUX_FUNCTION_LIST *m_pAuxFunctionList = nullptr;
};
