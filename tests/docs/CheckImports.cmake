# The quick-start program imports the library's functions by name from
# kavokey_mp.dll, as the import library makes it: no ordinals, no
# decorated names. Inputs: OBJDUMP, EXE.
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
string(FIND "${dump}" "DLL Name: kavokey_mp.dll" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${EXE} does not import from kavokey_mp.dll")
endif()
string(SUBSTRING "${dump}" ${at} -1 imports)
string(FIND "${imports}" "\n\n" next)
if(next GREATER -1)
  string(SUBSTRING "${imports}" 0 ${next} imports)
endif()
foreach(name OpenCard VerifyPIN ImportCertFromFile EncryptData DecryptData CloseCard
             GetLastErrorMsg)
  if(NOT imports MATCHES "[0-9a-f]+[ \t]+[0-9]+[ \t]+${name}(\n|$)")
    message(FATAL_ERROR "${name} is not imported by name from kavokey_mp.dll:\n${imports}")
  endif()
endforeach()
message(STATUS "imports by name from kavokey_mp.dll: ok")
