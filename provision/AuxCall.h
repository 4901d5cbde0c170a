// Calls one entry of the module's auxiliary list. A module that leaves an
// entry empty answers as if the function were not supported.
#pragma once

#include "kavocsp11/module_ext.h"

namespace provision {

inline CK_RV CallAux(const KAVO_AUX_FUNCTION_LIST *list, int entry, CK_SLOT_ID slotId, void *arg) {
    if (list == nullptr || list->entries[entry] == nullptr) return CKR_FUNCTION_NOT_SUPPORTED;
    return list->entries[entry](slotId, arg);
}

}  // namespace provision
