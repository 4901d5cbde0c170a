// The shipped library loaded afresh from a directory of its own, so a test
// controls which token module (if any) it finds next to it. Use it in a
// process that has not loaded the token module otherwise, since the loader
// reuses a module already loaded under the same name.
#pragma once

#include <string>

#include "platform/ModuleLoader.h"

namespace kavotest {

// Where the build put the library, the soft token module and the module
// variant without the auxiliary function list.
std::string BinDir();
std::string LibraryFileName();
std::string NoAuxModuleDir();
// The bridge module of the build; empty when it is not built.
std::string BridgeModulePath();

class LibraryCopy {
public:
    // Copies the library into a new temporary directory; withModuleFrom
    // names a directory whose token module is copied beside it (empty: no
    // module).
    explicit LibraryCopy(const std::string &withModuleFrom = std::string());
    ~LibraryCopy();
    LibraryCopy(const LibraryCopy &) = delete;
    LibraryCopy &operator=(const LibraryCopy &) = delete;

    const std::string &Dir() const { return m_dir; }
    // Copies the token module from dir into the library's directory.
    bool AddModule(const std::string &fromDir);
    // Loads the copy (once); false when it cannot be loaded.
    bool Load();
    platform::ModuleHandle Handle() const { return m_handle; }
    // An export of the copy, cast to its type.
    template <class Fn>
    Fn Export(const char *name) const {
        return reinterpret_cast<Fn>(platform::GetSymbol(m_handle, name));
    }

private:
    std::string m_dir;
    platform::ModuleHandle m_handle = nullptr;
};

}  // namespace kavotest
