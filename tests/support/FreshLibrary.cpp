/*
 * Runs a test function in a child process against a library that has loaded nothing yet, and hands
 * it that library's functions in a LibraryExports. On Windows the child is a copy of the test
 * program with the library linked in; elsewhere the child loads a copied library file and looks
 * its exports up by name. In both cases the child's exit code is the result, so fn can report back
 * nothing but a number.
 */
#include "tests/support/FreshLibrary.h"

#include <filesystem>
#include <system_error>

#include "tests/support/LibraryCopy.h"
#include "tests/support/Os.h"
#include "tests/support/TestStore.h"
#include "token/DeviceList.h"

namespace kavotest {

namespace {
// Shares the exit code with fn's own results, so a test function should not return 90 itself.
constexpr int kNoLibrary = 90;
}

#ifdef _WIN32

namespace {
bool CopyModule(const std::string &fromDir, const std::string &toDir) {
    const std::string name = platform::TokenModuleFileName();
    std::error_code ec;
    std::filesystem::copy_file(fromDir + "/" + name, toDir + "/" + name,
                               std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}
}  // namespace

// The copied program links the library statically: its exports are ours,
// and its module search starts in the copy's directory.
int RunWithFreshLibrary(const std::string &moduleDir,
                        std::function<int(const LibraryExports &)> fn) {
    const std::string dir = MakeTempDir("kavotest-prog");
    if (!moduleDir.empty() && !CopyModule(moduleDir, dir)) return kNoLibrary;
    ChildProcess child(
        [&] {
            // The members are filled by position, so this list has to follow the order of
            // LibraryExports.
            LibraryExports exports{GetCardCount,
                                   GetLastErrorMsg,
                                   OpenCard,
                                   OpenSpecCard,
                                   OpenCardByIndex,
                                   [&] { return CopyModule(BinDir(), dir); },
                                   [] { return GetDeviceList()->Module(); }};
            return fn(exports);
        },
        false, dir);
    int rc = child.Wait();
    // Windows does not delete the file of a running program, so the directory goes after the child
    // has ended.
    RemoveTree(dir);
    return rc;
}

#else

int RunWithFreshLibrary(const std::string &moduleDir,
                        std::function<int(const LibraryExports &)> fn) {
    return RunInChild([&] {
        // Made inside the child, so the parent never loads the copy. It is destroyed when this
        // function returns, before the child exits, and takes its directory with it.
        LibraryCopy lib(moduleDir);
        if (!lib.Load()) return kNoLibrary;
        const std::string modulePath = lib.Dir() + "/" + platform::TokenModuleFileName();
        LibraryExports exports{
            lib.Export<int(KAVO_API *)(unsigned int *)>("GetCardCount"),
            lib.Export<const char *(KAVO_API *)(void)>("GetLastErrorMsg"),
            lib.Export<int(KAVO_API *)(CardHandle *)>("OpenCard"),
            lib.Export<int(KAVO_API *)(CardHandle *, const char *)>("OpenSpecCard"),
            lib.Export<int(KAVO_API *)(CardHandle *, int)>("OpenCardByIndex"),
            [&] { return lib.AddModule(BinDir()); },
            // The file the copy loaded: loading it again gives the same
            // module.
            [modulePath] { return platform::LoadModule(modulePath.c_str()); }};
        // A missing export ends the child with kNoLibrary instead of letting fn call through a
        // null pointer.
        if (!exports.getCardCount || !exports.getLastErrorMsg || !exports.openCard ||
            !exports.openSpecCard || !exports.openCardByIndex) {
            return kNoLibrary;
        }
        return fn(exports);
    });
}

#endif

}  // namespace kavotest
