// Exports of the token data files: create, write, read, delete and list.
// Each opens a working session on the card's slot, records its result as
// the layer's last error and closes the session before it returns.
#include <cstring>

#include "files/FileExportFrame.h"
#include "kavokey_mp.h"
#include "token/DeviceList.h"

extern "C" int KAVO_API KavoKeyCreateFile(CardHandle hCard, const char *name, unsigned long nameLen,
                                          unsigned long size, int type) {
    if (hCard == nullptr) return KEY_ERR_PARAM;
    return RunFileExport(hCard, [&](CDeviceList &devices, const SlotEntry *card,
                                    CK_SESSION_HANDLE hSession) {
        if (type == FILE_TYPE_PRIVATE) {
            int rc = devices.EnsureUserLogin(card);
            if (rc != KEY_OK) return rc;
        }
        CK_TOKEN_INFO info;
        std::memset(&info, 0, sizeof(info));
        int rc = devices.GetTokenInfo(card->slotId, &info);
        if (rc != KEY_OK) return rc;
        // The limit is taken modulo 2^32 as the token's callers have always
        // seen it: a free memory below nameLen + 73 wraps and leaves the
        // decision to the token.
        CK_ULONG freeMemory =
            type == FILE_TYPE_PRIVATE ? info.ulFreePrivateMemory : info.ulFreePublicMemory;
        uint32_t limit = static_cast<uint32_t>(freeMemory) - static_cast<uint32_t>(nameLen) - 73u;
        if (size > limit || name == nullptr || size > kMaxFileSize) return KEY_ERR_PARAM;
        return devices.CreateFileObject(hSession, type == FILE_TYPE_PUBLIC, name, nameLen, size);
    });
}

extern "C" int KAVO_API KavoKeyWriteData(CardHandle hCard, const char *name, unsigned long nameLen,
                                         const unsigned char *data, unsigned long dataLen) {
    if (hCard == nullptr) return KEY_ERR_PARAM;
    return RunFileExport(
        hCard, [&](CDeviceList &devices, const SlotEntry *card, CK_SESSION_HANDLE hSession) {
            if (name == nullptr || data == nullptr) return KEY_ERR_PARAM;
            int rc = EnsureFileAccess(devices, card, hSession, name, nameLen);
            if (rc != KEY_OK) return rc;
            return devices.WriteFileObject(hSession, name, nameLen, data, dataLen);
        });
}

extern "C" int KAVO_API KavoKeyReadData(CardHandle hCard, const char *name, unsigned long nameLen,
                                        unsigned char *buf, unsigned long *bufLen) {
    if (hCard == nullptr) return KEY_ERR_PARAM;
    return RunFileExport(
        hCard, [&](CDeviceList &devices, const SlotEntry *card, CK_SESSION_HANDLE hSession) {
            if (name == nullptr || bufLen == nullptr) return KEY_ERR_PARAM;
            int rc = EnsureFileAccess(devices, card, hSession, name, nameLen);
            if (rc != KEY_OK) return rc;
            return devices.ReadFileObject(hSession, name, nameLen, buf, bufLen);
        });
}

extern "C" int KAVO_API KavoKeyDelFile(CardHandle hCard, const char *name, unsigned long nameLen) {
    if (hCard == nullptr) return KEY_ERR_PARAM;
    return RunFileExport(
        hCard, [&](CDeviceList &devices, const SlotEntry *card, CK_SESSION_HANDLE hSession) {
            if (name == nullptr) return KEY_ERR_PARAM;
            int rc = EnsureFileAccess(devices, card, hSession, name, nameLen);
            if (rc != KEY_OK) return rc;
            return devices.DeleteFileObject(hSession, name, nameLen);
        });
}

extern "C" int KAVO_API KavoKeyListFile(CardHandle hCard, FileListEntry *entries,
                                        unsigned long *count) {
    if (hCard == nullptr) return KEY_ERR_PARAM;
    return RunFileExport(hCard,
                         [&](CDeviceList &devices, const SlotEntry *, CK_SESSION_HANDLE hSession) {
                             // The count is written on success, so it must be there.
                             if (count == nullptr) return KEY_ERR_PARAM;
                             // No login is asked for: private files show only when one is in force.
                             FileListEntry found[KAVO_FILE_LIST_MAX];
                             std::memset(found, 0, sizeof(found));
                             unsigned long n = 0;
                             int rc = devices.ListFileObjects(hSession, found, &n);
                             if (rc != KEY_OK) return rc;
                             *count = n;
                             if (entries != nullptr && n != 0)
                                 std::memcpy(entries, found, n * sizeof(FileListEntry));
                             return KEY_OK;
                         });
}
