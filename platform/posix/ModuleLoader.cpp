#include "platform/ModuleLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace platform {

std::string OwnDirectory() {
    Dl_info info{};
    static const int anchor = 0;
    std::string path;
    if (dladdr(&anchor, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] == '/') {
        path = info.dli_fname;
    } else {
        // The main program is named as it was started; ask the kernel.
        char buf[4096];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) path.assign(buf, static_cast<size_t>(n));
    }
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

namespace {

// KAVOKEY_MODULE as it was when this object was loaded: read by a static
// initialiser, so that a later change of the environment has no effect.
const std::string &ModuleOverride() {
    static const std::string value = [] {
        const char *v = std::getenv("KAVOKEY_MODULE");
        return std::string(v != nullptr ? v : "");
    }();
    return value;
}
const bool kOverrideReadAtLoad = !ModuleOverride().empty();

}  // namespace

const char *TokenModuleFileName() { return "libkavocsp11_mp.so"; }

const char *TokenModuleToLoad() {
    (void)kOverrideReadAtLoad;
    const std::string &path = ModuleOverride();
    return path.empty() ? TokenModuleFileName() : path.c_str();
}

ModuleHandle LoadModule(const char *fileName) {
    if (fileName == nullptr) return nullptr;
    if (std::strchr(fileName, '/') == nullptr) {
        // A bare name: a module installed next to the library comes first,
        // as the library's $ORIGIN run path would find it. Looked up here
        // because the loader applies the run path of the object that calls
        // dlopen, and an interposed dlopen (sanitizers, preloaded tools)
        // would hide ours.
        try {
            std::string dir = OwnDirectory();
            if (!dir.empty()) {
                std::string local = dir + "/" + fileName;
                if (access(local.c_str(), F_OK) == 0) {
                    return dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
                }
            }
        } catch (const std::bad_alloc &) {
            // Out of memory for the path: the loader's own search remains.
        }
    }
    // Otherwise the loader's search order decides.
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
