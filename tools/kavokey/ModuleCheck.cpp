#include "ModuleCheck.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "platform/ModuleLoader.h"
#include "tools/common/Words.h"

namespace kavokey {

namespace {

// The loader's own words for the last failed load.
std::string LoaderError() {
#ifdef _WIN32
    const DWORD code = GetLastError();
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, text, sizeof text, nullptr);
    std::string words = n > 0 ? std::string(text, n) : "error " + std::to_string(code);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.'))
        words.pop_back();
    return words;
#else
    const char *words = dlerror();
    return words != nullptr ? words : "unknown loader error";
#endif
}

// The module handle, freed with the scope.
class Loaded {
public:
    explicit Loaded(const char *path) : m_handle(platform::LoadModule(path)) {}
    ~Loaded() {
        if (m_handle != nullptr) platform::FreeModule(m_handle);
    }
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;
    platform::ModuleHandle Get() const { return m_handle; }

private:
    platform::ModuleHandle m_handle;
};

#ifdef _WIN32
const char kBridge[] = "kavobridge.dll";
#else
const char kBridge[] = "libkavobridge.so";
#endif

}  // namespace

std::string ModuleProblem() {
    const std::string path = platform::TokenModuleToLoad();
    const char *setting = std::getenv("KAVOKEY_MODULE");
    const bool named = setting != nullptr && *setting != '\0';
    const std::string which =
        "'" + path + "'" +
        (named ? " (KAVOKEY_MODULE)"
               : " (beside the library first, then the loader's search order)");
    const std::string bridge = std::string(
                                   " (a standard PKCS#11 module goes through the bridge: "
                                   "KAVOKEY_MODULE=/path/to/") +
                               kBridge + " KAVOBRIDGE_TARGET=/path/to/module)";
    const Loaded module(path.c_str());
    if (module.Get() == nullptr)
        return "the token module " + which + " could not be loaded: " + LoaderError() +
               (named ? "; check the path"
                      : "; install the token maker's module package, or name "
                        "the module with KAVOKEY_MODULE") +
               bridge;
    if (platform::GetSymbol(module.Get(), "C_GetFunctionList") == nullptr)
        return "the token module " + which + " is no PKCS#11 module (it has no C_GetFunctionList)";
    if (platform::GetSymbol(module.Get(), "E_GetAuxFunctionList") == nullptr)
        return "the token module " + which +
               " is a standard PKCS#11 module without the maker's auxiliary function list "
               "(E_GetAuxFunctionList), which the library needs: load it through the bridge, "
               "KAVOKEY_MODULE=/path/to/" +
               kBridge + " KAVOBRIDGE_TARGET=" + path;
    return "the token module " + which +
           " was loaded but did not give its function lists; restart the program after fixing it "
           "(the library loads the module once)";
}

std::string StoreSettingProblem() {
    const std::string dir = kavotools::StoreDirSetting();
    if (dir.empty()) return "";
    return kavotools::StoreDirProblem(dir, "KAVO_SOFTTOKEN_DIR");
}

}  // namespace kavokey
