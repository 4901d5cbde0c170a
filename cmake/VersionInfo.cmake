# Windows version resources: every shipped DLL and EXE carries a VERSIONINFO
# with the file and product version from the project's one version number,
# the product and company names, a description and its own file name.
set(KAVO_PRODUCT_NAME kavokey)
set(KAVO_COMPANY_NAME "kavokey maintainers")

# kavo_version_resource(<target> <description>): nothing off Windows.
function(kavo_version_resource target description)
  if(NOT WIN32 OR NOT TARGET ${target})
    return()
  endif()
  set(KAVO_VI_TARGET ${target})
  set(KAVO_VI_DESCRIPTION "${description}")
  set(KAVO_VI_PRODUCT ${KAVO_PRODUCT_NAME})
  set(KAVO_VI_COMPANY ${KAVO_COMPANY_NAME})
  set(KAVO_VI_NUMBERS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL EXECUTABLE)
    set(KAVO_VI_FILETYPE VFT_APP)
  else()
    set(KAVO_VI_FILETYPE VFT_DLL)
  endif()
  set(dir ${CMAKE_BINARY_DIR}/versioninfo)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/VersionInfo.rc.in ${dir}/${target}.rc.in @ONLY)
  # The file name comes from the target (its OUTPUT_NAME and suffix).
  file(GENERATE OUTPUT ${dir}/${target}.rc INPUT ${dir}/${target}.rc.in)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
endfunction()

kavo_version_resource(kavokey_mp "kavokey token-access library")
kavo_version_resource(kavocsp11_mp "kavokey soft token (PKCS#11 module)")
kavo_version_resource(kavobridge "kavokey bridge to standard PKCS#11 modules")
kavo_version_resource(kavokey "kavokey command-line client")
kavo_version_resource(kavotoken "kavokey soft token administration")
