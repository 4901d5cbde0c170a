# The export table: export/ordinals.txt holds every export with its ordinal;
# export/exports.txt lists the exports built. The
# linker version script (Linux) and the .def file (Windows) are generated
# from the two, so an export appears exactly when its feature is built.
set(KAVO_EXPORT_FOLDERS export)
set(KAVO_BUILT_EXPORTS "")
foreach(folder ${KAVO_EXPORT_FOLDERS})
  set(list_file ${CMAKE_SOURCE_DIR}/${folder}/exports.txt)
  if(EXISTS ${list_file})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
    file(STRINGS ${list_file} names REGEX "^[A-Za-z_]")
    list(APPEND KAVO_BUILT_EXPORTS ${names})
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/export/ordinals.txt)
file(STRINGS ${CMAKE_SOURCE_DIR}/export/ordinals.txt ordinal_lines)

set(map_globals "")
set(def_text "NAME kavokey_mp.dll\nEXPORTS\n")
foreach(line ${ordinal_lines})
  string(REGEX MATCH "^([0-9]+) ([A-Za-z_]+)$" _ "${line}")
  set(ordinal ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  list(FIND KAVO_BUILT_EXPORTS ${name} found)
  if(found GREATER -1)
    string(APPEND map_globals "    ${name};\n")
    string(APPEND def_text "  ${name} @${ordinal}\n")
  endif()
endforeach()
# ld rejects an empty global section: with no export built yet it is left out.
if(map_globals)
  set(map_text "{\n  global:\n${map_globals}  local:\n    *;\n};\n")
else()
  set(map_text "{\n  local:\n    *;\n};\n")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/kavokey_mp.map CONTENT "${map_text}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/kavokey_mp.def CONTENT "${def_text}")
set(KAVO_BUILT_EXPORTS ${KAVO_BUILT_EXPORTS} CACHE INTERNAL "exports built so far")

function(kavo_export_table target)
  if(WIN32)
    target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/kavokey_mp.def)
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME kavokey_mp)
    # __stdcall names are exported undecorated through the .def file, and
    # only through it: nothing is exported automatically.
    target_link_options(${target} PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup -Wl,--exclude-all-symbols)
    find_program(KAVO_NM NAMES ${CMAKE_NM} ${KAVO_MINGW_HOST}-nm REQUIRED)
    find_program(KAVO_DLLTOOL NAMES ${CMAKE_DLLTOOL} ${KAVO_MINGW_HOST}-dlltool REQUIRED)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DNM=${KAVO_NM} -DDLLTOOL=${KAVO_DLLTOOL}
        "-DOBJECTS=${KAVO_LIBRARY_OBJECTS}" -DDEF=${CMAKE_BINARY_DIR}/kavokey_mp.def
        -DDLL_NAME=kavokey_mp.dll -DOUT=$<TARGET_LINKER_FILE:${target}>
        -P ${CMAKE_SOURCE_DIR}/cmake/ImportLib.cmake
      VERBATIM)
  else()
    target_link_options(${target} PRIVATE
      -Wl,--version-script=${CMAKE_BINARY_DIR}/kavokey_mp.map -Wl,--no-undefined)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_BINARY_DIR}/kavokey_mp.map)
  endif()
endfunction()
