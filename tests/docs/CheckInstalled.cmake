# Installs the documentation component of the build (BUILD) into a prefix
# of its own (PREFIX) and checks that the API reference is there, under
# DOCDIR (relative to the prefix).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --component doc --prefix ${PREFIX}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
foreach(page index.html group__cards.html md_docs_quickstart.html)
  if(NOT EXISTS ${PREFIX}/${DOCDIR}/${page})
    message(FATAL_ERROR "${DOCDIR}/${page} not installed")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
message(STATUS "API reference installed under ${DOCDIR}")
