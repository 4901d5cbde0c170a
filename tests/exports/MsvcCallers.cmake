# Callers built as Microsoft's tools build them, for one architecture of
# the Windows build (cmake -P): clang for the MSVC target compiles
# tests/package/msvc-caller.c, llvm-dlltool makes two Microsoft-format
# import libraries from the build's export list (one importing by name,
# one by ordinal only), lld-link links the caller against each without a C
# runtime. Each caller must import GetCardCount the way its library says
# and, run under Wine beside the DLLs, find the one token of a store made
# here with the serial it was built to expect.
# Inputs: CLANG, DLLTOOL, LLD_LINK, READOBJ, TARGET (clang's triple),
# MACHINE (llvm-dlltool -m), LINK_MACHINE (lld-link /machine), DEF (the
# .def of ImportLib.cmake), INCLUDE, SOURCE, ORDINALS, BIN (the DLLs'
# directory), KAVOTOKEN, EMULATOR (the Wine command, '|' for ';'), WORK.
set(serial PW20260000000064)
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/store)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

# The store, in the Windows form of its path (Wine's Z: is the root).
string(REPLACE "/" "\\" store "Z:${WORK}/store")
set(ENV{KAVO_SOFTTOKEN_DIR} "${store}")
run("kavotoken create" ${emulator} ${KAVOTOKEN} create)
run("kavotoken set" ${emulator} ${KAVOTOKEN} set 1 label=MSVC-CALLER serial=${serial})
file(WRITE ${WORK}/pins.txt "so-pin-2468\nso-pin-2468\nuser-pin-1357\nuser-pin-1357\n")
execute_process(COMMAND ${emulator} ${KAVOTOKEN} init 1 MSVC-CALLER INPUT_FILE ${WORK}/pins.txt
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kavotoken init failed (${rc}):\n${out}")
endif()

run("compiling the caller" ${CLANG} --target=${TARGET} -ffreestanding -fno-stack-protector -O1
  -Wno-ignored-attributes -I${INCLUDE} "-DEXPECTED_SERIAL=\"${serial}\"" -c ${SOURCE}
  -o ${WORK}/caller.obj)
file(READ ${DEF} def)
string(REGEX REPLACE " (@[0-9]+)\n" " \\1 NONAME\n" ordinal_def "${def}")
file(WRITE ${WORK}/by-name.def "${def}")
file(WRITE ${WORK}/by-ordinal.def "${ordinal_def}")

file(STRINGS ${ORDINALS} ordinal_line REGEX " GetCardCount$")
string(REGEX REPLACE " .*" "" ordinal "${ordinal_line}")
set(by-name_import "Symbol: GetCardCount \\(")
set(by-ordinal_import "Symbol:  \\(${ordinal}\\)")
foreach(kind by-name by-ordinal)
  run("making ${kind}.lib" ${DLLTOOL} -m ${MACHINE} -k -d ${WORK}/${kind}.def -l ${WORK}/${kind}.lib)
  set(exe ${BIN}/msvc-${kind}.exe)
  run("linking ${kind}" ${LLD_LINK} /nologo /machine:${LINK_MACHINE} /entry:start
    /subsystem:console /nodefaultlib /out:${exe} ${WORK}/caller.obj ${WORK}/${kind}.lib)
  execute_process(COMMAND ${READOBJ} --coff-imports ${exe} OUTPUT_VARIABLE imports
    COMMAND_ERROR_IS_FATAL ANY)
  if(NOT imports MATCHES "${${kind}_import}")
    message(FATAL_ERROR "msvc-${kind}.exe does not import GetCardCount ${kind}:\n${imports}")
  endif()
  execute_process(COMMAND ${emulator} ${exe} WORKING_DIRECTORY ${BIN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "msvc-${kind}.exe failed at step ${rc} (see tests/package/msvc-caller.c)")
  endif()
  message(STATUS "msvc-${kind}.exe (${TARGET}): one token, serial ${serial}")
endforeach()
