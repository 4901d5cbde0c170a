// The common frame of every PKCS#11 entry point: record the call, apply an
// injected fault, take the module lock, check initialisation, catch up with
// the store and keep every exception inside the module.
#pragma once

#include <new>

#include "softtoken/core/Control.h"
#include "softtoken/core/Module.h"

namespace kst {

// kStore: catch up with the store first. Calls that only continue an
// operation started in this process (C_FindObjects, C_Sign, ...) skip it;
// the call that started the operation has done it.
enum class Needs { kNothing, kInit, kStore };

template <class Body>
CK_RV RunEntry(const char *name, Needs needs, Body &&body) {
    try {
        CK_RV fault = control::Enter(name);
        if (fault != CKR_OK) return fault;
        Module &m = Module::Instance();
        std::lock_guard<std::mutex> guard(m.Lock());
        if (needs != Needs::kNothing && !m.Initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (needs == Needs::kStore) {
            CK_RV rv = m.Refresh();
            if (rv != CKR_OK) return rv;
        }
        return body(m);
    } catch (const std::bad_alloc &) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

template <class Body>
CK_RV RunEntry(const char *name, Body &&body) {
    return RunEntry(name, Needs::kStore, static_cast<Body &&>(body));
}

// Copies text into a fixed PKCS#11 field, padded with blanks.
void PadField(unsigned char *field, size_t width, const std::string &text);

}  // namespace kst
