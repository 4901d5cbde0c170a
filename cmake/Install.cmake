# cmake --install: the library with its soname, the public header, a
# pkg-config file, the soft token module beside the library (its $ORIGIN
# run path finds it there) and the command-line tools.
install(TARGETS kavokey_mp
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/kavokey_mp.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# On Windows the module DLL goes where the library's DLL goes.
if(TARGET kavocsp11_mp)
  install(TARGETS kavocsp11_mp
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Programs find the library through the system's paths, or from an
# installation under another prefix through their run path.
file(RELATIVE_PATH kavo_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
foreach(tool kavokey kavotoken)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${kavo_bin_to_lib}")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The pkg-config file is written at install time so that it names the
# prefix actually installed to (cmake --install --prefix).
if(NOT WIN32)
  install(CODE "
    set(pc_libdir \"${CMAKE_INSTALL_LIBDIR}\")
    set(pc_includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
    foreach(var pc_libdir pc_includedir)
      if(NOT IS_ABSOLUTE \"\${\${var}}\")
        set(\${var} \"\\\${prefix}/\${\${var}}\")
      endif()
    endforeach()
    set(pc_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/kavokey_mp.pc\")
    file(WRITE \"\${pc_file}\" \"prefix=\${CMAKE_INSTALL_PREFIX}
libdir=\${pc_libdir}
includedir=\${pc_includedir}

Name: kavokey_mp
Description: Token-access library for USB cryptographic tokens
Version: ${PROJECT_VERSION}
Libs: -L\\\${libdir} -lkavokey_mp
Cflags: -I\\\${includedir}
\")
    message(STATUS \"Installing: \${pc_file}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc_file}\")
  ")
endif()
