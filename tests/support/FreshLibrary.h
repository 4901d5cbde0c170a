// A library of its own, in a child process, that finds the token module
// of a given directory beside it, or none: the shipped library copied into
// a fresh directory (POSIX), or the test program copied there (Windows,
// where the program's own directory comes first in the search order).
#pragma once

#include <functional>
#include <string>

#include "kavokey_mp.h"
#include "platform/ModuleLoader.h"

namespace kavotest {

struct LibraryExports {
    int(KAVO_API *getCardCount)(unsigned int *);
    const char *(KAVO_API *getLastErrorMsg)(void);
    int(KAVO_API *openCard)(CardHandle *);
    int(KAVO_API *openSpecCard)(CardHandle *, const char *);
    int(KAVO_API *openCardByIndex)(CardHandle *, int);
    // Puts the token module of the build beside the library.
    std::function<bool()> addModule;
    // The token module the library loaded (null when none).
    std::function<platform::ModuleHandle()> module;
};

// Runs fn in a child process with such a library; moduleDir empty: no
// module beside it. Returns fn's result, or the child's failure code.
int RunWithFreshLibrary(const std::string &moduleDir,
                        std::function<int(const LibraryExports &)> fn);

}  // namespace kavotest
