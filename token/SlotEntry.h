// One token slot of the slot list; a card handle is a heap copy of one.
#pragma once

#include <p11-kit/pkcs11.h>

struct SlotEntry {
    CK_ULONG reserved[3];
    CK_SLOT_ID slotId;              // 0: no slot
    CK_SESSION_HANDLE hSession;     // slot session; 0 once closed by initialisation
    CK_SESSION_HANDLE hSymSession;  // card handles only: session of the imported secret key
    CK_OBJECT_HANDLE hSymKey;       // card handles only: the imported secret key
};

static_assert(sizeof(SlotEntry) == 7 * sizeof(CK_ULONG), "SlotEntry is seven words");
#if defined(_WIN32)
// CK_ULONG is 32 bits on 64-bit Windows too (the Windows Cryptoki
// convention), so the entry a card handle points to is 28 bytes on both
// Windows builds.
static_assert(sizeof(SlotEntry) == 28, "SlotEntry is 28 bytes on Windows");
#endif
