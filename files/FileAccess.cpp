// The access check of the file exports that work on one named file.
#include "files/FileAccess.h"

int EnsureFileAccess(CDeviceList &devices, const SlotEntry *card, CK_SESSION_HANDLE hSession,
                     const char *name, unsigned long nameLen) {
    int isPublic = 0;
    int rc = devices.GetFileAccess(hSession, name, nameLen, &isPublic);
    if (rc != KEY_OK) return rc;
    // The prompt comes only once the file has been found: a private file
    // that the session cannot see yet gives LAYER_ERR_NO_FILE, no dialog.
    if (!isPublic) return devices.EnsureUserLogin(card);
    return KEY_OK;
}
