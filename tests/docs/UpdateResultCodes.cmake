# Replaces the generated tables of docs/result-codes.md with what the
# library's code table gives now (build target result_codes_doc).
# Inputs: GENERATOR (the result_code_table program), DOC (the document).
execute_process(COMMAND ${GENERATOR} OUTPUT_VARIABLE tables COMMAND_ERROR_IS_FATAL ANY)
file(READ ${DOC} doc)
string(FIND "${doc}" "<!-- result-code tables:" begin)
string(FIND "${doc}" "<!-- end of generated tables -->\n" end)
if(begin EQUAL -1 OR end EQUAL -1)
  message(FATAL_ERROR "${DOC}: the markers of the generated tables are missing")
endif()
string(LENGTH "<!-- end of generated tables -->\n" end_len)
math(EXPR after "${end} + ${end_len}")
string(SUBSTRING "${doc}" 0 ${begin} head)
string(SUBSTRING "${doc}" ${after} -1 tail)
file(WRITE ${DOC} "${head}${tables}${tail}")
