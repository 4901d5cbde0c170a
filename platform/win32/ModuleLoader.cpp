#include "platform/ModuleLoader.h"

#include <windows.h>
// windows.h names a macro FreeModule, which would rename ours.
#undef FreeModule

namespace platform {

const char *TokenModuleFileName() { return "kavocsp11_mp.dll"; }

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
