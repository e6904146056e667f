# find_package(re2): the imported target re2::re2, named as RE2's own CMake package
# names it. Where RE2 installs that package (its CMake build), it is used as it is;
# Debian 12's libre2-dev ships only the pkg-config module re2.pc, read through
# pkg-config (Debian: pkgconf). The build and the installed nimbrelConfig.cmake both
# find RE2 with this file, so the library and its embedders link the same one.
if(TARGET re2::re2)
  set(re2_FOUND TRUE)
  return()
endif()

find_package(re2 CONFIG QUIET)
if(re2_FOUND)
  return()
endif()

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(nimbrel_pc_re2 QUIET IMPORTED_TARGET re2)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(re2
  REQUIRED_VARS nimbrel_pc_re2_LINK_LIBRARIES
  REASON_FAILURE_MESSAGE "neither RE2's CMake package nor pkg-config's re2.pc was found (Debian: apt-get install libre2-dev pkgconf)")
if(re2_FOUND)
  add_library(re2::re2 INTERFACE IMPORTED)
  target_link_libraries(re2::re2 INTERFACE PkgConfig::nimbrel_pc_re2)
endif()
