# Rebuilds the import library of kavokey_mp.dll after each link (cmake -P).
# The DLL exports undecorated names, but callers compiled against the
# __stdcall declarations reference decorated ones (_Name@N). The import
# library therefore carries the decorated symbols, each importing the
# undecorated name (dlltool --kill-at). The decorations come from the
# library's own object files.
# Inputs: NM, DLLTOOL, OBJECTS (list), DEF (the export .def), DLL_NAME, OUT.
execute_process(COMMAND ${NM} --defined-only -g ${OBJECTS}
  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS ${DEF} def_lines)
set(text "")
foreach(line ${def_lines})
  if(line MATCHES "^  ([A-Za-z_][A-Za-z0-9_]*) (@[0-9]+)$")
    set(name ${CMAKE_MATCH_1})
    set(ordinal ${CMAKE_MATCH_2})
    if(symbols MATCHES " T _${name}(@[0-9]+)\n")
      set(name "${name}${CMAKE_MATCH_1}")
    endif()
    string(APPEND text "  ${name} ${ordinal}\n")
  else()
    string(APPEND text "${line}\n")
  endif()
endforeach()
get_filename_component(dir ${OUT} DIRECTORY)
set(decorated ${dir}/kavokey_mp.decorated.def)
file(WRITE ${decorated} "${text}")
execute_process(COMMAND ${DLLTOOL} --input-def ${decorated} --dllname ${DLL_NAME}
  --output-lib ${OUT} --kill-at COMMAND_ERROR_IS_FATAL ANY)
