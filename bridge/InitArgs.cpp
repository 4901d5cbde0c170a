#include "bridge/InitArgs.h"

#include <cstdlib>
#include <string>

namespace bridge {

const char *TargetInitText() {
    static const std::string text = [] {
        const char *v = std::getenv("KAVOBRIDGE_INIT_ARGS");
        return std::string(v != nullptr ? v : "");
    }();
    return text.empty() ? nullptr : text.c_str();
}

CK_RV InitializeTarget(CK_FUNCTION_LIST_PTR f, CK_VOID_PTR initArgs) {
    const char *text = TargetInitText();
    CK_C_INITIALIZE_ARGS args{};
    if (initArgs != nullptr) {
        args = *static_cast<CK_C_INITIALIZE_ARGS *>(initArgs);
        if (text == nullptr || args.pReserved != nullptr) return f->C_Initialize(initArgs);
        args.pReserved = const_cast<char *>(text);
        return f->C_Initialize(&args);
    }
    args.flags = CKF_OS_LOCKING_OK;
    args.pReserved = const_cast<char *>(text);
    CK_RV rv = f->C_Initialize(&args);
    if (rv != CKR_CANT_LOCK) return rv;
    if (text == nullptr) return f->C_Initialize(nullptr);
    args.flags = 0;
    return f->C_Initialize(&args);
}

}  // namespace bridge
