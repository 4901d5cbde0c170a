# Cross build of the 64-bit Windows binaries with MinGW-w64 (x86_64), run
# under 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KAVO_MINGW_HOST x86_64-w64-mingw32)
set(KAVO_WINE_ARCH win64)
set(KAVO_MINGW_PRESET mingw64)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
