# Builds the quick-start program on Linux as docs/quickstart.md tells a
# reader to: the library installed with cmake --install (here into a prefix
# of its own), then the document's pkg-config command line, copied out of
# the document, run on the document's listing. The program must build
# without a warning, link the library by its soname and start (its usage
# answer, exit status 2). Inputs: DOC, BUILD, WORK.
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
  OUTPUT_QUIET RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${err}")
endif()
file(GLOB pc_dirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "${pc_dirs}")
include(${CMAKE_CURRENT_LIST_DIR}/DocumentedBuild.cmake)
documented_build(${DOC} ${WORK} "^    cc .*pkg-config" pkg-config command)

file(GLOB lib_dirs LIST_DIRECTORIES true ${prefix}/lib ${prefix}/lib64 ${prefix}/lib/*-linux-gnu)
string(REPLACE ";" ":" lib_path "${lib_dirs}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_path} ldd ${WORK}/quickstart
  OUTPUT_VARIABLE linked)
if(NOT linked MATCHES "libkavokey_mp\\.so\\.1 => ${prefix}/")
  message(FATAL_ERROR "quickstart does not link the installed libkavokey_mp.so.1:\n${linked}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_path} ${WORK}/quickstart
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 2 OR NOT out MATCHES "^usage: quickstart FILE.p12")
  message(FATAL_ERROR "quickstart without arguments: status ${rc}, output:\n${out}")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "built as the document says: ${command}")
