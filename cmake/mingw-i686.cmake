# Cross build of the 32-bit Windows binaries with MinGW-w64 (i686), run
# under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KAVO_MINGW_HOST i686-w64-mingw32)
set(KAVO_WINE_ARCH win32)
set(KAVO_MINGW_PRESET mingw)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
