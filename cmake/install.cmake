# Installation, the CMake package for embedders, the Debian package and the tests
# that check them.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The public header lives apart from the internal ones; an installed consumer sees
# only include/nimbrel/nimbrel.hpp.
target_include_directories(nimbrel_core PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(nimbrel_core PROPERTIES EXPORT_NAME nimbrel)

# Man pages and the copyright file name the disclaimer's address; take it from the
# cache variable so they and the program always agree. The sources keep the default
# so they render as they are.
function(nimbrel_configure_doc src out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
  file(READ ${src} text)
  string(REPLACE "https://nimbrel.example.org/disclaimer" "${NIMBREL_DISCLAIMER_URL}" text "${text}")
  file(WRITE ${out} "${text}")
endfunction()

# gzip at its highest level and without name or time stamp, as Debian ships them.
find_program(NIMBREL_GZIP gzip REQUIRED)
function(nimbrel_gzip file)
  execute_process(COMMAND ${NIMBREL_GZIP} -9nc ${file} OUTPUT_FILE ${file}.gz COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# doc/NAME.SECTION, installed gzipped.
function(nimbrel_install_man_page name section)
  nimbrel_configure_doc(${PROJECT_SOURCE_DIR}/doc/${name}.${section} ${PROJECT_BINARY_DIR}/${name}.${section})
  nimbrel_gzip(${PROJECT_BINARY_DIR}/${name}.${section})
  install(FILES ${PROJECT_BINARY_DIR}/${name}.${section}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

install(TARGETS nimbrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS nimbrel_core EXPORT nimbrelTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/nimbrel/nimbrel.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nimbrel)
nimbrel_install_man_page(nimbrel 1)
install(FILES doc/nimbrel.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME nimbrel)
# One copyright file and one changelog for the whole package.
nimbrel_configure_doc(${PROJECT_SOURCE_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/copyright)
configure_file(doc/changelog ${PROJECT_BINARY_DIR}/changelog COPYONLY)
nimbrel_gzip(${PROJECT_BINARY_DIR}/changelog)
install(FILES README.md examples/embed.cpp ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(NIMBREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nimbrel)
install(EXPORT nimbrelTargets NAMESPACE nimbrel:: DESTINATION ${NIMBREL_CMAKE_DIR})
configure_package_config_file(cmake/nimbrelConfig.cmake.in ${PROJECT_BINARY_DIR}/nimbrelConfig.cmake
  INSTALL_DESTINATION ${NIMBREL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nimbrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/nimbrelConfig.cmake ${PROJECT_BINARY_DIR}/nimbrelConfigVersion.cmake
  cmake/Findre2.cmake DESTINATION ${NIMBREL_CMAKE_DIR})

# The Python package's own copyright file and changelog, as Debian wants them in
# every package.
if(NIMBREL_PYTHON_BUILT)
  install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-nimbrel COMPONENT python)
endif()

# `cpack -G DEB` in the build directory: the package nimbrel, and python3-nimbrel
# where the Python package is built.
set(CPACK_PACKAGE_NAME nimbrel)
set(CPACK_PACKAGE_VENDOR "nimbrel maintainers")
set(CPACK_PACKAGE_CONTACT "nimbrel maintainers <maintainers@nimbrel.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "de-identify HL7 version 2 messages")
set(CPACK_PACKAGE_DESCRIPTION [[
nimbrel replaces the names, identifiers, addresses, telephone numbers, social
security numbers and dates of patients and their relations in HL7 v2 messages,
and their mentions in free text, by fake values derived from a secret salt.
Includes nimbrel-mllp, a relay that de-identifies live MLLP feeds (with a
systemd unit), and the static library, its header and a CMake package for
embedding.]])
set(CPACK_PACKAGE_HOMEPAGE_URL "https://nimbrel.example.org")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The run-time dependencies of every installed binary, as dpkg-shlibdeps finds them
# on the release that builds the package; every binary stripped.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Only embedders, who link the static library, need the development packages: those
# of the library's dependencies (nimbrel_core_dependency in CMakeLists.txt).
string(JOIN ", " CPACK_DEBIAN_PACKAGE_SUGGESTS ${NIMBREL_CORE_DEBIAN_PACKAGES})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_NIMBREL_PACKAGE_NAME nimbrel)
# Per package, the summary line and the long text.
set(CPACK_DEBIAN_NIMBREL_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_COMPONENTS_ALL nimbrel)
if(NIMBREL_PYTHON_BUILT)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-nimbrel)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The module is built for this interpreter's ABI alone.
  math(EXPR next_minor "${Python_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), python3 (<< ${Python_VERSION_MAJOR}.${next_minor})")
  # nimbrel.dask needs it; the module alone does not.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-distributed")
  # CPack gives every package the same summary line.
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION [[The Python 3 module nimbrel: the de-identifier of the nimbrel package for
Python programs (bytes, buffers, streams and files, in parallel threads), and
nimbrel.dask, which de-identifies archives on a Dask cluster with the same
result as one nimbrel run.]])
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION "${CPACK_DEBIAN_PYTHON_DESCRIPTION}")
endif()
include(CPack)

# The embedding example is built with everything else and must give the bytes of
# the command line (tests/install/embed_check.sh), so it cannot rot.
add_executable(nimbrel_embed_example examples/embed.cpp)
target_link_libraries(nimbrel_embed_example PRIVATE nimbrel_core)

if(NIMBREL_TESTS)
  add_test(NAME embed_example
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/embed_check.sh
      $<TARGET_FILE:nimbrel_embed_example> $<TARGET_FILE:nimbrel> ${PROJECT_SOURCE_DIR}/examples/adt_a01.hl7)
  # A sanitizer build's library needs the sanitizer runtime at link time, which an
  # installed package does not carry; the plain build covers installation.
  if(NOT NIMBREL_SANITIZE AND NOT NIMBREL_TSAN)
    add_test(NAME install
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/install_test.sh
        "${CMAKE_COMMAND}" "${CMAKE_CPACK_COMMAND}" "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}"
        "${CMAKE_GENERATOR}" "${CMAKE_CXX_COMPILER}" "${NIMBREL_DISCLAIMER_URL}"
        "$<$<BOOL:${NIMBREL_PYTHON_BUILT}>:${Python_EXECUTABLE}>")
    set_tests_properties(install PROPERTIES TIMEOUT 120)
  endif()
endif()
