// Data files as CKO_DATA token objects: the label is the file name, the
// value its content. Every operation finds the object again by its name.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "files/FileBuffer.h"
#include "files/FileSearch.h"
#include "token/Pkcs11Layer.h"

namespace {

CK_OBJECT_CLASS g_dataClass = CKO_DATA;

}  // namespace

int CPkcs11Layer::CreateFileObject(CK_SESSION_HANDLE hSession, int isPublic, const char *name,
                                   unsigned long nameLen, unsigned long size) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (name == nullptr && nameLen != 0) return KEY_ERR_PARAM;

        CFileBuffer content;
        if (!content.Fill(size, 0x01)) return CKR_HOST_MEMORY;

        CK_BBOOL *priv = isPublic ? &m_bFalse : &m_bTrue;
        CK_ATTRIBUTE sameName[] = {
            {CKA_CLASS, &g_dataClass, sizeof(g_dataClass)},
            {CKA_TOKEN, &m_bTrue, sizeof(CK_BBOOL)},
            {CKA_PRIVATE, priv, sizeof(CK_BBOOL)},
            {CKA_LABEL, const_cast<char *>(name), nameLen},
        };
        CK_OBJECT_HANDLE hObject = CK_INVALID_HANDLE;
        CK_ULONG found = 0;
        CK_RV rv =
            FindFirstObject(*this, hSession, sameName, std::size(sameName), &hObject, &found);
        if (rv != CKR_OK) return static_cast<int>(rv);
        // Only a file of the same access type counts: a public and a private
        // file may share a name.
        if (found != 0) return KEY_ERR_FILE_EXISTS;

        CK_ATTRIBUTE creation[] = {
            {CKA_CLASS, &g_dataClass, sizeof(g_dataClass)},
            {CKA_TOKEN, &m_bTrue, sizeof(CK_BBOOL)},
            {CKA_PRIVATE, priv, sizeof(CK_BBOOL)},
            {CKA_LABEL, const_cast<char *>(name), nameLen},
            {CKA_VALUE, content.data(), size},
        };
        rv = m_module.C_CreateObject(hSession, creation, std::size(creation), &hObject);
        return static_cast<int>(rv);
    });
}

namespace {

// Finds a data file by name, whatever its access type: CKR_OK and the
// handle, LAYER_ERR_NO_FILE, or the failing CK_RV.
int FindFileByName(const CPkcs11Layer &layer, CK_SESSION_HANDLE hSession, CK_BBOOL *isTrue,
                   const char *name, unsigned long nameLen, CK_OBJECT_HANDLE *phObject) {
    if (name == nullptr && nameLen != 0) return KEY_ERR_PARAM;
    CK_ATTRIBUTE byName[] = {
        {CKA_CLASS, &g_dataClass, sizeof(g_dataClass)},
        {CKA_TOKEN, isTrue, sizeof(CK_BBOOL)},
        {CKA_LABEL, const_cast<char *>(name), nameLen},
    };
    CK_ULONG found = 0;
    CK_RV rv = FindFirstObject(layer, hSession, byName, std::size(byName), phObject, &found);
    if (rv != CKR_OK) return static_cast<int>(rv);
    return found != 0 ? KEY_OK : LAYER_ERR_NO_FILE;
}

}  // namespace

int CPkcs11Layer::GetFileAccess(CK_SESSION_HANDLE hSession, const char *name, unsigned long nameLen,
                                int *isPublic) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (isPublic == nullptr) return KEY_ERR_PARAM;

        CK_OBJECT_HANDLE hObject = CK_INVALID_HANDLE;
        int result = FindFileByName(*this, hSession, &m_bTrue, name, nameLen, &hObject);
        if (result != KEY_OK) return result;

        CK_BBOOL priv = CK_FALSE;
        CK_ATTRIBUTE query[] = {{CKA_PRIVATE, &priv, 1}};
        CK_RV rv = m_module.C_GetAttributeValue(hSession, hObject, query, std::size(query));
        if (rv != CKR_OK) return static_cast<int>(rv);
        *isPublic = priv == CK_FALSE ? 1 : 0;

        // The name carries no terminator; the trace gets a terminated copy.
        std::string shown(name != nullptr ? name : "", name != nullptr ? nameLen : 0);
        return KEY_OK;
    });
}

int CPkcs11Layer::WriteFileObject(CK_SESSION_HANDLE hSession, const char *name,
                                  unsigned long nameLen, const unsigned char *data,
                                  unsigned long dataLen) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (data == nullptr && dataLen != 0) return KEY_ERR_PARAM;

        CK_OBJECT_HANDLE hObject = CK_INVALID_HANDLE;
        int result = FindFileByName(*this, hSession, &m_bTrue, name, nameLen, &hObject);
        if (result != KEY_OK) return result;

        CFileBuffer content;
        if (!content.Copy(data, dataLen)) return CKR_HOST_MEMORY;

        // The whole content is replaced in one attribute change: the token
        // either keeps the old value or takes the new one.
        CK_ATTRIBUTE value[] = {{CKA_VALUE, content.data(), dataLen}};
        CK_RV rv = m_module.C_SetAttributeValue(hSession, hObject, value, std::size(value));
        return static_cast<int>(rv);
    });
}

int CPkcs11Layer::ReadFileObject(CK_SESSION_HANDLE hSession, const char *name,
                                 unsigned long nameLen, unsigned char *buf, unsigned long *bufLen) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (bufLen == nullptr) return KEY_ERR_PARAM;

        CK_OBJECT_HANDLE hObject = CK_INVALID_HANDLE;
        int result = FindFileByName(*this, hSession, &m_bTrue, name, nameLen, &hObject);
        if (result != KEY_OK) return result;

        CK_ATTRIBUTE value[] = {{CKA_VALUE, nullptr, 0}};
        CK_RV rv = m_module.C_GetAttributeValue(hSession, hObject, value, std::size(value));
        if (rv != CKR_OK) return static_cast<int>(rv);
        CK_ULONG length = value[0].ulValueLen;
        if (buf == nullptr) {
            *bufLen = length;
            return KEY_OK;
        }
        if (*bufLen < length) return KEY_ERR_PARAM;

        // Read into a buffer of our own so that the caller's buffer only
        // changes when the whole content has arrived.
        CFileBuffer content;
        if (!content.Allocate(length)) return CKR_HOST_MEMORY;
        value[0].pValue = content.data();
        value[0].ulValueLen = length;
        rv = m_module.C_GetAttributeValue(hSession, hObject, value, std::size(value));
        if (rv != CKR_OK) return static_cast<int>(rv);
        // A module never reports more than the room it was given; if one did,
        // the copy still stays inside both buffers.
        if (value[0].ulValueLen > length) return CKR_GENERAL_ERROR;
        *bufLen = value[0].ulValueLen;
        if (*bufLen != 0) std::memcpy(buf, content.data(), *bufLen);
        return KEY_OK;
    });
}

int CPkcs11Layer::DeleteFileObject(CK_SESSION_HANDLE hSession, const char *name,
                                   unsigned long nameLen) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;

        CK_OBJECT_HANDLE hObject = CK_INVALID_HANDLE;
        int result = FindFileByName(*this, hSession, &m_bTrue, name, nameLen, &hObject);
        if (result != KEY_OK) return result;
        CK_RV rv = m_module.C_DestroyObject(hSession, hObject);
        return static_cast<int>(rv);
    });
}
