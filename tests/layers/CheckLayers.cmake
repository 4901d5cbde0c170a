# Fails when a source file includes a header of a folder that its own
# folder may not reach: the library's layers only look down, and the
# components beside the library (soft token, bridge, tools) reach only the
# shared folders. Run as: cmake -DROOT=<source tree> -P CheckLayers.cmake
#
# Each rule: a folder (the longest one matching a file's path wins) and the
# folders its files may include from, its own always allowed. Include
# paths outside these folders (system headers, include/) are not checked.
set(rules
  "platform:"
  "common:"
  "ui:platform,common"
  "token:ui,platform,common"
  "login:token,ui,platform,common"
  "provision:token,ui,platform,common"
  "keys:token,ui,platform,common"
  "files:token,ui,platform,common"
  "crypto:keys,token,ui,platform,common"
  "export:login,provision,keys,files,crypto,token,ui,platform,common"
  "softtoken:platform,common"
  "softtoken/tool:softtoken,tools,platform,common"
  "bridge:platform,common"
  # The tools read a card handle's slot entry, the one shape they share
  # with the library's token layer.
  "tools:softtoken,platform,common,token/SlotEntry.h"
  # The manager is an application on the library: the shared folders, the
  # card handle's slot entry as the tools read it, and kavokey's key file
  # conversions, so both tell a file's faults alike.
  "manager:platform,common,token/SlotEntry.h,tools/kavokey/KeyFiles.h")

set(checked "")
foreach(rule ${rules})
  string(REGEX MATCH "^([^:]+):" _ "${rule}")
  list(APPEND checked ${CMAKE_MATCH_1})
endforeach()
set(all_folders ${checked})
list(REMOVE_DUPLICATES all_folders)

set(violations 0)
foreach(folder ${all_folders})
  file(GLOB_RECURSE sources ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.rc)
  foreach(path ${sources})
    file(RELATIVE_PATH rel ${ROOT} ${path})
    # The rule of the longest folder that holds the file.
    set(best "")
    set(allowed "")
    foreach(rule ${rules})
      string(REGEX MATCH "^([^:]+):(.*)$" _ "${rule}")
      set(f ${CMAKE_MATCH_1})
      set(reach "${CMAKE_MATCH_2}")
      if(rel MATCHES "^${f}/")
        string(LENGTH "${f}" len)
        string(LENGTH "${best}" best_len)
        if(len GREATER best_len)
          set(best ${f})
          string(REPLACE "," ";" allowed "${reach}")
        endif()
      endif()
    endforeach()
    if(NOT best STREQUAL folder)
      continue()  # checked under its own, deeper rule
    endif()
    string(REGEX MATCH "^[^/]+" own_top "${best}")
    file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX MATCH "\"([^\"]+)\"" _ "${line}")
      set(target ${CMAKE_MATCH_1})
      string(REGEX MATCH "^[^/]+" target_top "${target}")
      if(NOT target MATCHES "/")
        continue()
      endif()
      # Only includes of the checked folders are ruled on.
      set(known FALSE)
      foreach(f ${all_folders})
        if(target MATCHES "^${f}/")
          set(known TRUE)
        endif()
      endforeach()
      if(NOT known OR target_top STREQUAL own_top)
        continue()
      endif()
      set(ok FALSE)
      foreach(a ${allowed})
        if(target STREQUAL a OR target MATCHES "^${a}/")
          set(ok TRUE)
        endif()
      endforeach()
      if(NOT ok)
        message("${rel}: includes \"${target}\", which ${best}/ may not reach (it may include: ${allowed})")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) run up or sideways between layers")
endif()
message("layers: every include looks down")
