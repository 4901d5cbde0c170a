# What the MinGW-w64 toolchain files (cmake/mingw-<arch>.cmake) share; each
# sets KAVO_MINGW_HOST, KAVO_WINE_ARCH, KAVO_MINGW_PRESET (the name of its
# preset and of its OpenSSL and SQLite in the cache) and the processor
# first. Debian's g++-mingw-w64-<arch>, posix threads variant for
# std::thread and std::mutex. Tests run under Wine in a private prefix
# inside the build directory, made for the build's architecture.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KAVO_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAVO_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${KAVO_MINGW_HOST}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KAVO_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime (libgcc, libstdc++, winpthread) is linked in, so the DLLs and
# test programs need nothing beside them but each other.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR
  env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEARCH=${KAVO_WINE_ARCH} WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml= wine)
