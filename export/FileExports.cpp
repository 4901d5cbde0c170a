// Exports of the token data files: create, write, read, delete and list.
// Each opens a working session on the card's slot, records its result as
// the layer's last error and closes the session before it returns.
#include <cstdint>
#include <cstring>

#include "export/ExportFrame.h"
#include "files/FileAccess.h"
#include "kavokey_mp.h"

using kavo::CardCall;
using kavo::Record;
using kavo::Session;

extern "C" int KAVO_API KavoKeyCreateFile(CardHandle hCard, const char *name, unsigned long nameLen,
                                          unsigned long size, int type) {
    return kavo::RunCardExport(hCard, Session::Working, Record::Always, [&](CardCall &call) {
        if (call.WorkSession() == 0) return KEY_ERR_PARAM;
        CDeviceList &devices = call.Devices();
        if (type == FILE_TYPE_PRIVATE && !call.Step(devices.EnsureUserLogin(&call.Card()))) {
            return LastError;
        }
        CK_TOKEN_INFO info;
        std::memset(&info, 0, sizeof(info));
        if (!call.Step(devices.GetTokenInfo(call.Card().slotId, &info))) return LastError;
        // The limit is taken modulo 2^32 as the token's callers have always
        // seen it: a free memory below nameLen + 73 wraps and leaves the
        // decision to the token.
        CK_ULONG freeMemory =
            type == FILE_TYPE_PRIVATE ? info.ulFreePrivateMemory : info.ulFreePublicMemory;
        uint32_t limit = static_cast<uint32_t>(freeMemory) - static_cast<uint32_t>(nameLen) - 73u;
        if (size > limit || name == nullptr || size > kMaxFileSize) return KEY_ERR_PARAM;
        return devices.CreateFileObject(call.WorkSession(), type == FILE_TYPE_PUBLIC, name, nameLen,
                                        size);
    });
}

extern "C" int KAVO_API KavoKeyWriteData(CardHandle hCard, const char *name, unsigned long nameLen,
                                         const unsigned char *data, unsigned long dataLen) {
    return kavo::RunCardExport(hCard, Session::Working, Record::Always, [&](CardCall &call) {
        if (call.WorkSession() == 0 || name == nullptr || data == nullptr) return KEY_ERR_PARAM;
        CDeviceList &devices = call.Devices();
        if (!call.Step(EnsureFileAccess(devices, &call.Card(), call.WorkSession(), name, nameLen)))
            return LastError;
        return devices.WriteFileObject(call.WorkSession(), name, nameLen, data, dataLen);
    });
}

extern "C" int KAVO_API KavoKeyReadData(CardHandle hCard, const char *name, unsigned long nameLen,
                                        unsigned char *buf, unsigned long *bufLen) {
    return kavo::RunCardExport(hCard, Session::Working, Record::Always, [&](CardCall &call) {
        if (call.WorkSession() == 0 || name == nullptr || bufLen == nullptr) return KEY_ERR_PARAM;
        CDeviceList &devices = call.Devices();
        if (!call.Step(EnsureFileAccess(devices, &call.Card(), call.WorkSession(), name, nameLen)))
            return LastError;
        return devices.ReadFileObject(call.WorkSession(), name, nameLen, buf, bufLen);
    });
}

extern "C" int KAVO_API KavoKeyDelFile(CardHandle hCard, const char *name, unsigned long nameLen) {
    return kavo::RunCardExport(hCard, Session::Working, Record::Always, [&](CardCall &call) {
        if (name == nullptr) return KEY_ERR_PARAM;
        CDeviceList &devices = call.Devices();
        if (!call.Step(EnsureFileAccess(devices, &call.Card(), call.WorkSession(), name, nameLen)))
            return LastError;
        return devices.DeleteFileObject(call.WorkSession(), name, nameLen);
    });
}

extern "C" int KAVO_API KavoKeyListFile(CardHandle hCard, FileListEntry *entries,
                                        unsigned long *count) {
    return kavo::RunCardExport(hCard, Session::Working, Record::Always, [&](CardCall &call) {
        // The count is written on success, so it must be there.
        if (count == nullptr) return KEY_ERR_PARAM;
        // No login is asked for: private files show only when one is in force.
        FileListEntry found[KAVO_FILE_LIST_MAX];
        std::memset(found, 0, sizeof(found));
        unsigned long n = 0;
        if (!call.Step(call.Devices().ListFileObjects(call.WorkSession(), found, &n)))
            return LastError;
        *count = n;
        if (entries != nullptr && n != 0) std::memcpy(entries, found, n * sizeof(FileListEntry));
        return KEY_OK;
    });
}
