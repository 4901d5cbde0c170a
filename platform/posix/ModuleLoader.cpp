#include "platform/ModuleLoader.h"

#include <dlfcn.h>

namespace platform {

const char *TokenModuleFileName() { return "libkavocsp11_mp.so"; }

ModuleHandle LoadModule(const char *fileName) {
    if (fileName == nullptr) return nullptr;
    // A bare name goes through the loader's search order; the library's
    // $ORIGIN run path finds a module installed next to it.
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

void *GetSymbol(ModuleHandle module, const char *name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return dlsym(module, name);
}

void FreeModule(ModuleHandle module) {
    if (module != nullptr) dlclose(module);
}

}  // namespace platform
