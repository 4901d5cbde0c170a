# PKCS#11 header (p11-kit's, both Cryptoki conventions), OpenSSL 3, SQLite.
find_path(KAVO_P11KIT_INCLUDE p11-kit/pkcs11.h
  PATHS /usr/include/p11-kit-1 NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(kavo::p11 INTERFACE IMPORTED)
# Only the p11-kit directory, never the host's whole /usr/include.
target_include_directories(kavo::p11 INTERFACE ${KAVO_P11KIT_INCLUDE})

find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
add_library(kavo::openssl INTERFACE IMPORTED)
target_link_libraries(kavo::openssl INTERFACE OpenSSL::Crypto)

find_package(SQLite3 REQUIRED)
add_library(kavo::sqlite INTERFACE IMPORTED)
target_link_libraries(kavo::sqlite INTERFACE SQLite::SQLite3)
