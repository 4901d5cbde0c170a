# The API reference: HTML made by Doxygen from the comments of the public
# header and the documents under docs/, at build time when Doxygen is
# installed (Debian doxygen), and installed under share/doc/kavokey/html.
# Without Doxygen the build goes on without it. Warnings go to a log that
# the test suite requires to be empty (tests/docs).
set(KAVO_API_DOCS_WARNINGS "")
if(CMAKE_CROSSCOMPILING)
  return()  # the same pages as the native build's
endif()
find_package(Doxygen QUIET)
if(NOT DOXYGEN_FOUND)
  message(STATUS "API reference: doxygen not found, not built")
  return()
endif()

set(KAVO_DOCS_OUT ${CMAKE_BINARY_DIR}/docs)
set(KAVO_API_DOCS_WARNINGS ${KAVO_DOCS_OUT}/doxygen-warnings.log)
configure_file(${CMAKE_SOURCE_DIR}/docs/Doxyfile.in ${KAVO_DOCS_OUT}/Doxyfile @ONLY)
file(GLOB KAVO_DOC_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
add_custom_command(OUTPUT ${KAVO_DOCS_OUT}/html/index.html
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KAVO_DOCS_OUT}/html
  COMMAND ${DOXYGEN_EXECUTABLE} ${KAVO_DOCS_OUT}/Doxyfile
  DEPENDS ${KAVO_DOCS_OUT}/Doxyfile ${CMAKE_SOURCE_DIR}/include/kavokey_mp.h ${KAVO_DOC_PAGES}
    ${CMAKE_SOURCE_DIR}/README.md
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Building the API reference with Doxygen"
  VERBATIM)
add_custom_target(api_docs ALL DEPENDS ${KAVO_DOCS_OUT}/html/index.html)
install(DIRECTORY ${KAVO_DOCS_OUT}/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/html COMPONENT doc)
set(KAVO_API_DOCS_INSTALLED ${CMAKE_INSTALL_DOCDIR}/html)
