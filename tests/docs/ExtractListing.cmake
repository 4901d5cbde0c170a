# Copies the first ```c listing of a Markdown document into a C file, so
# that the program a document shows is the program the tests build.
# Inputs: IN (the document), OUT (the C file).
file(READ ${IN} doc)
string(FIND "${doc}" "\n```c\n" begin)
if(begin EQUAL -1)
  message(FATAL_ERROR "${IN}: no ```c listing")
endif()
math(EXPR begin "${begin} + 6")
string(SUBSTRING "${doc}" ${begin} -1 rest)
string(FIND "${rest}" "\n```\n" end)
if(end EQUAL -1)
  message(FATAL_ERROR "${IN}: the ```c listing does not end")
endif()
math(EXPR end "${end} + 1")
string(SUBSTRING "${rest}" 0 ${end} text)
# Rewritten only when it changed, so that an edit elsewhere in the
# document rebuilds nothing.
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
