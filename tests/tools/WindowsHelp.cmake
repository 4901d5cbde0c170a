# kavokey.exe --help on Windows (cmake -P, run under Wine): the
# environment it names is Windows' own (no display variables), with where
# the module is looked for and where the store is by default.
# Inputs: RUN (kavokey.exe), EMULATOR (the Wine command, '|' for ';').
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${RUN} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kavokey --help failed (${rc})")
endif()
foreach(wanted "KAVOKEY_MODULE" "kavocsp11_mp.dll" "PATH" "%LOCALAPPDATA%\\kavocsp11")
  string(FIND "${help}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "kavokey --help does not name ${wanted}:\n${help}")
  endif()
endforeach()
foreach(unwanted "DISPLAY" "libkavocsp11_mp.so" "XDG_")
  string(FIND "${help}" "${unwanted}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "kavokey --help names ${unwanted}, which Windows has not:\n${help}")
  endif()
endforeach()
message(STATUS "kavokey --help tells Windows things")
