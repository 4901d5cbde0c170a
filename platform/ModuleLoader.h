// Loading a shared module by bare file name through the platform's search
// order (LoadLibraryA on Windows, dlopen on Linux).
#pragma once

// windows.h defines FreeModule as a macro; code that includes it before
// this header gets the name back here.
#ifdef FreeModule
#undef FreeModule
#endif

#include <string>

namespace platform {

using ModuleHandle = void *;

// The directory of the file this code is linked into (the shipped library,
// or a program that links it statically); empty when unknown.
std::string OwnDirectory();

// File name of the token maker's module on this platform.
const char *TokenModuleFileName();
// The module the library loads: the full path in the environment variable
// KAVOKEY_MODULE when it was set (and not empty) as the library was
// loaded, else TokenModuleFileName(). The variable is read once, at load;
// changing it later has no effect.
const char *TokenModuleToLoad();
// Null when the module cannot be loaded.
ModuleHandle LoadModule(const char *fileName);
void *GetSymbol(ModuleHandle module, const char *name);
void FreeModule(ModuleHandle module);

}  // namespace platform
