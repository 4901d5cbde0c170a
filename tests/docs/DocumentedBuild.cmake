# What the two build checks of docs/quickstart.md share: the document's
# listing copied into WORK/quickstart.c, and one command line of the
# document (an indented line matching a pattern) run in WORK, which must
# succeed without a word of output. Included by BuildAsDocumented.cmake and
# BuildWithPkgConfig.cmake.

# documented_build(<document> <work> <line pattern> <what> <command var>): builds,
# and sets <command var> to the command line that was run.
function(documented_build document work pattern what command_var)
  set(IN ${document})
  set(OUT ${work}/quickstart.c)
  include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ExtractListing.cmake)
  file(STRINGS ${document} lines REGEX "${pattern}")
  list(LENGTH lines count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${document}: expected one ${what} command line, found ${count}")
  endif()
  string(STRIP "${lines}" command)
  execute_process(COMMAND sh -c "${command}" WORKING_DIRECTORY ${work} RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "${command}\nfailed or warned (${rc}):\n${out}")
  endif()
  set(${command_var} "${command}" PARENT_SCOPE)
endfunction()
