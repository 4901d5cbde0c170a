// An object search of a layer operation, through the layer's module calls:
// started by the constructor, ended by the destructor (or Finish()).
#pragma once

#include "common/Guards.h"
#include "token/Pkcs11Layer.h"

class CFindGuard : public common::FindGuard<CModuleCalls> {
public:
    using EndPolicy = common::EndPolicy;
    static constexpr EndPolicy EndStarted = EndPolicy::EndStarted;
    static constexpr EndPolicy EndAlways = EndPolicy::EndAlways;

    CFindGuard(const CPkcs11Layer &layer, CK_SESSION_HANDLE hSession, CK_ATTRIBUTE *tmpl,
               CK_ULONG count, EndPolicy policy = EndStarted)
        : FindGuard(layer.Calls(), hSession, tmpl, count, policy) {}
};
