#include "platform/ModuleLoader.h"

#include <windows.h>
// windows.h names a macro FreeModule, which would rename ours.
#undef FreeModule

#include <string>

namespace platform {

std::string OwnDirectory() {
    static const int anchor = 0;
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&anchor), &self)) {
        return std::string();
    }
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::string();
    std::string full(path, n);
    size_t slash = full.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : full.substr(0, slash);
}

namespace {

// KAVOKEY_MODULE as it was when this DLL was loaded: read by a static
// initialiser, so that a later change of the environment has no effect.
const std::string &ModuleOverride() {
    static const std::string value = [] {
        std::string v;
        DWORD n = GetEnvironmentVariableA("KAVOKEY_MODULE", nullptr, 0);
        if (n > 1) {
            v.resize(n);
            DWORD got = GetEnvironmentVariableA("KAVOKEY_MODULE", &v[0], n);
            v.resize(got < n ? got : 0);
        }
        return v;
    }();
    return value;
}
const bool kOverrideReadAtLoad = !ModuleOverride().empty();

}  // namespace

const char *TokenModuleFileName() { return "kavocsp11_mp.dll"; }

const char *TokenModuleToLoad() {
    (void)kOverrideReadAtLoad;
    const std::string &path = ModuleOverride();
    return path.empty() ? TokenModuleFileName() : path.c_str();
}

ModuleHandle LoadModule(const char *fileName) {
    if (fileName == nullptr) return nullptr;
    // A bare name goes through the system's library search order.
    return reinterpret_cast<ModuleHandle>(LoadLibraryA(fileName));
}

void *GetSymbol(ModuleHandle module, const char *name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void FreeModule(ModuleHandle module) {
    if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace platform
