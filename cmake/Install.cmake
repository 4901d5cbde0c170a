# cmake --install: the library with its soname, the public header, a
# pkg-config file and a CMake package config, the soft token module, and the
# command-line tools.
include(CMakePackageConfigHelpers)

# A distribution that installs the module only under lib/pkcs11/ (Debian)
# turns this off; the library's run path finds it there.
option(KAVO_INSTALL_MODULE_BESIDE_LIBRARY "Install the soft token module beside the library too" ON)

# Besides itself (the loader looks there first) the library finds a module
# in the pkcs11/ directory below its own, where distributions keep modules.
set_target_properties(kavokey_mp PROPERTIES INSTALL_RPATH "$ORIGIN:$ORIGIN/pkcs11")
target_include_directories(kavokey_mp INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS kavokey_mp EXPORT kavokey_mpTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/kavokey_mp.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# find_package(kavokey_mp) gives the imported target kavokey_mp::kavokey_mp.
set(kavo_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kavokey_mp)
install(EXPORT kavokey_mpTargets NAMESPACE kavokey_mp:: DESTINATION ${kavo_cmake_dir})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/kavokey_mpConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kavokey_mpConfig.cmake INSTALL_DESTINATION ${kavo_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kavokey_mpConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kavokey_mpConfig.cmake ${CMAKE_BINARY_DIR}/kavokey_mpConfigVersion.cmake
  DESTINATION ${kavo_cmake_dir})

if(TARGET kavocsp11_mp AND WIN32)
  # The module DLL goes where the library's DLL goes.
  install(TARGETS kavocsp11_mp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The bridge module beside the library by default, for KAVOKEY_MODULE. It
# is not registered with p11-kit: its default target is p11-kit's proxy.
if(TARGET kavobridge)
  set(KAVO_BRIDGE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR} CACHE STRING
    "Where the bridge module is installed (Linux)")
  install(TARGETS kavobridge
    LIBRARY DESTINATION ${KAVO_BRIDGE_INSTALL_DIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The soft token under <libdir>/pkcs11/, where the library's run path finds
# it and where PKCS#11 software looks for modules (with a copy beside the
# library unless turned off), and a p11-kit module file under
# <prefix>/share/p11-kit/modules/ so that p11-kit's proxy and p11-kit-aware
# programs list it. The file names the module by its full installed path,
# written at install time so that it names the prefix installed to; a
# distribution whose p11-kit looks in that very directory (Debian's
# /usr/lib/<multiarch>/pkcs11) names it by file name, so that the file is
# the same on every architecture.
if(TARGET kavocsp11_mp AND NOT WIN32)
  set(KAVO_PKCS11_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/pkcs11 CACHE STRING
    "Where the soft token module is installed for PKCS#11 software")
  set(KAVO_P11KIT_MODULE_CONFIG_DIR ${CMAKE_INSTALL_DATADIR}/p11-kit/modules CACHE STRING
    "Where p11-kit module files are installed")
  option(KAVO_P11KIT_MODULE_BY_NAME "The p11-kit module file names the module by file name only" OFF)
  install(TARGETS kavocsp11_mp LIBRARY DESTINATION ${KAVO_PKCS11_MODULE_DIR})
  if(KAVO_INSTALL_MODULE_BESIDE_LIBRARY)
    install(TARGETS kavocsp11_mp LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
  install(CODE "
    set(module_dir \"${KAVO_PKCS11_MODULE_DIR}\")
    set(by_name ${KAVO_P11KIT_MODULE_BY_NAME})
    if(by_name)
      set(module_dir \"\")
    elseif(NOT IS_ABSOLUTE \"\${module_dir}\")
      set(module_dir \"\${CMAKE_INSTALL_PREFIX}/\${module_dir}/\")
    else()
      set(module_dir \"\${module_dir}/\")
    endif()
    set(config_dir \"${KAVO_P11KIT_MODULE_CONFIG_DIR}\")
    if(NOT IS_ABSOLUTE \"\${config_dir}\")
      set(config_dir \"\${CMAKE_INSTALL_PREFIX}/\${config_dir}\")
    endif()
    set(module_file \"\$ENV{DESTDIR}\${config_dir}/kavocsp11.module\")
    file(WRITE \"\${module_file}\" \"# The kavokey soft token (libkavocsp11_mp.so)
module: \${module_dir}libkavocsp11_mp.so
\")
    message(STATUS \"Installing: \${module_file}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${module_file}\")
  ")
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
