// What the file exports share: the size limit and the access check that
// decides whether a login is needed.
#pragma once

#include "kavokey_mp.h"
#include "token/DeviceList.h"

constexpr unsigned long kMaxFileSize = 0x10000;

// Finds the file (LAYER_ERR_NO_FILE when the session cannot see it) and,
// for a private file, passes the login guard.
int EnsureFileAccess(CDeviceList &devices, const SlotEntry *card, CK_SESSION_HANDLE hSession,
                     const char *name, unsigned long nameLen);
