# PKCS#11 header (p11-kit's, both Cryptoki conventions), OpenSSL 3, SQLite.
find_path(KAVO_P11KIT_INCLUDE p11-kit/pkcs11.h
  PATHS /usr/include/p11-kit-1 NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(kavo::p11 INTERFACE IMPORTED)
# Only the p11-kit directory, never the host's whole /usr/include.
target_include_directories(kavo::p11 INTERFACE ${KAVO_P11KIT_INCLUDE})

if(WIN32)
  # Static OpenSSL and SQLite built for MinGW from Debian's source packages
  # (scripts/mingw.sh keeps them in a cache outside the tree).
  set(KAVO_DEPS_CACHE "$ENV{KAVO_CACHE}")
  if(NOT KAVO_DEPS_CACHE)
    set(KAVO_DEPS_CACHE /var/cache/kavokey)
  endif()
  # The cache's entries carry the architecture's preset name (the
  # toolchain file's KAVO_MINGW_PRESET: mingw, mingw64).
  file(GLOB openssl_dirs ${KAVO_DEPS_CACHE}/openssl-${KAVO_MINGW_PRESET}-*)
  file(GLOB sqlite_dirs ${KAVO_DEPS_CACHE}/sqlite-${KAVO_MINGW_PRESET}-*)
  list(SORT openssl_dirs COMPARE NATURAL ORDER DESCENDING)
  list(SORT sqlite_dirs COMPARE NATURAL ORDER DESCENDING)
  list(APPEND openssl_dirs none)
  list(APPEND sqlite_dirs none)
  list(GET openssl_dirs 0 openssl_default)
  list(GET sqlite_dirs 0 sqlite_default)
  set(KAVO_OPENSSL_MINGW ${openssl_default} CACHE PATH "OpenSSL built for MinGW")
  set(KAVO_SQLITE_MINGW ${sqlite_default} CACHE PATH "SQLite built for MinGW")
  foreach(f ${KAVO_OPENSSL_MINGW}/lib/libcrypto.a ${KAVO_SQLITE_MINGW}/lib/libsqlite3.a)
    if(NOT EXISTS ${f})
      message(FATAL_ERROR "${f} is missing: build it with scripts/mingw.sh (./run.sh test does)")
    endif()
  endforeach()

  add_library(kavo::openssl STATIC IMPORTED)
  set_target_properties(kavo::openssl PROPERTIES
    IMPORTED_LOCATION ${KAVO_OPENSSL_MINGW}/lib/libcrypto.a
    INTERFACE_INCLUDE_DIRECTORIES ${KAVO_OPENSSL_MINGW}/include
    INTERFACE_LINK_LIBRARIES "ws2_32;gdi32;crypt32;advapi32;user32")
  add_library(kavo::sqlite STATIC IMPORTED)
  set_target_properties(kavo::sqlite PROPERTIES
    IMPORTED_LOCATION ${KAVO_SQLITE_MINGW}/lib/libsqlite3.a
    INTERFACE_INCLUDE_DIRECTORIES ${KAVO_SQLITE_MINGW}/include)
else()
  find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
  add_library(kavo::openssl INTERFACE IMPORTED)
  target_link_libraries(kavo::openssl INTERFACE OpenSSL::Crypto)

  find_package(SQLite3 REQUIRED)
  add_library(kavo::sqlite INTERFACE IMPORTED)
  target_link_libraries(kavo::sqlite INTERFACE SQLite::SQLite3)
endif()
