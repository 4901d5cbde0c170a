# Builds the quick-start program on Windows as docs/quickstart.md tells a
# reader to: its MinGW command line, copied out of the document, run in a
# directory laid out as the Windows package is (include/kavokey_mp.h,
# lib/libkavokey_mp.dll.a) with the document's listing as quickstart.c.
# The program must then import the library's functions by name from
# kavokey_mp.dll. The command is the one for the build's architecture (its
# MinGW triplet, HOST). Inputs: DOC, HEADER, IMPORT_LIB, WORK, OBJDUMP, HOST.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/include ${WORK}/lib)
file(COPY ${HEADER} DESTINATION ${WORK}/include)
file(COPY ${IMPORT_LIB} DESTINATION ${WORK}/lib)
include(${CMAKE_CURRENT_LIST_DIR}/DocumentedBuild.cmake)
documented_build(${DOC} ${WORK} "^    ${HOST}-gcc " MinGW command)

set(EXE ${WORK}/quickstart.exe)
include(${CMAKE_CURRENT_LIST_DIR}/CheckImports.cmake)
file(REMOVE_RECURSE ${WORK})
message(STATUS "built as the document says: ${command}")
