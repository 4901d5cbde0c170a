#include "bridge/Target.h"

#include <cstdlib>
#include <string>

namespace bridge {

namespace {

#if defined(_WIN32)
const char *const kDefaultTarget = nullptr;
#else
// p11-kit's proxy: every module the user registered with p11-kit.
const char *const kDefaultTarget = "p11-kit-proxy.so";
#endif

}  // namespace

const char *TargetFileName() {
    static const std::string name = [] {
        const char *v = std::getenv("KAVOBRIDGE_TARGET");
        if (v != nullptr && v[0] != '\0') return std::string(v);
        return std::string(kDefaultTarget != nullptr ? kDefaultTarget : "");
    }();
    return name.empty() ? nullptr : name.c_str();
}

const CTarget &CTarget::Get() {
    static const CTarget target;
    return target;
}

CTarget::CTarget() {
    const char *name = TargetFileName();
    if (name == nullptr) return;
    m_hModule = platform::LoadModule(name);
    if (m_hModule == nullptr) return;
    auto getList =
        reinterpret_cast<CK_C_GetFunctionList>(platform::GetSymbol(m_hModule, "C_GetFunctionList"));
    // A target that is the bridge itself would forward every call to itself.
    if (getList == nullptr || getList == &C_GetFunctionList) return;
    CK_FUNCTION_LIST_PTR list = nullptr;
    CK_RV rv = getList(&list);
    if (rv != CKR_OK) {
        m_rv = rv;
        return;
    }
    if (list == nullptr) return;
    m_pList = list;
    m_rv = CKR_OK;
}

}  // namespace bridge
