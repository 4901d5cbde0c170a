// Closes a PKCS#11 session when the scope ends, through the layer's module
// calls, without touching the layer's last error. For sessions a layer
// operation opens for itself; the exports' working sessions go through
// kavo::CardCall instead.
#pragma once

#include "common/Guards.h"
#include "token/Pkcs11Layer.h"

class CSessionGuard : public common::SessionGuard<CModuleCalls> {
public:
    explicit CSessionGuard(const CPkcs11Layer &layer, CK_SESSION_HANDLE hSession = 0)
        : SessionGuard(layer.Calls(), hSession) {}
};
