# The Python package `nimbrel`: the binding of the library (pybind11) and
# nimbrel.dask. Built where Debian's python3-dev and pybind11-dev are installed
# (scripts/bootstrap.sh installs them); without them the rest builds as before.
# Sanitizer and fuzz builds leave it out: an instrumented module cannot be
# loaded into an interpreter that is not.
option(NIMBREL_PYTHON "Build the Python package when python3-dev and pybind11-dev are present" ON)
set(NIMBREL_PYTHON_BUILT OFF)
if(NOT NIMBREL_PYTHON OR NIMBREL_SANITIZE OR NIMBREL_TSAN OR NIMBREL_FUZZ)
  return()
endif()

# The system's interpreter, whose modules (dask, distributed, pytest) the tests
# use: a python3 found first on PATH may be another one without them.
if(NOT DEFINED Python_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The interpreter the Python package is built for")
endif()
find_package(Python 3.8 COMPONENTS Interpreter Development.Module)
if(Python_Development.Module_FOUND)
  find_package(pybind11 2.6 CONFIG QUIET)
endif()
if(NOT Python_Development.Module_FOUND OR NOT pybind11_FOUND)
  message(STATUS "Python package not built: needs python3-dev and pybind11-dev (scripts/bootstrap.sh installs them)")
  return()
endif()
set(NIMBREL_PYTHON_BUILT ON)

# Where the interpreter looks for platform modules, relative to the install
# prefix, which `cmake --install --prefix` may change after this: on Debian
# lib/python3/dist-packages under /usr (the .deb), lib/python3.X/dist-packages
# under /usr/local and any other prefix (where Debian's python3 looks in
# /usr/local). NIMBREL_PYTHON_DIR, when set, holds for every prefix.
execute_process(
  COMMAND ${Python_EXECUTABLE} -c [[
import sysconfig
names = sysconfig.get_scheme_names()
system = "deb_system" if "deb_system" in names else "posix_prefix"
local = "posix_local" if "posix_local" in names else "posix_prefix"
base = {"platbase": "/@", "base": "/@"}
print(sysconfig.get_path("platlib", system, vars=base)[3:], end=";")
print(sysconfig.get_path("platlib", local, vars=base)[3:].removeprefix("local/"), end="")
]]
  OUTPUT_VARIABLE NIMBREL_PYTHON_DIRS COMMAND_ERROR_IS_FATAL ANY)
list(GET NIMBREL_PYTHON_DIRS 0 NIMBREL_PYTHON_SYSTEM_DIR)
list(GET NIMBREL_PYTHON_DIRS 1 NIMBREL_PYTHON_LOCAL_DIR)
set(NIMBREL_PYTHON_DIR "" CACHE STRING
  "Where the Python package is installed, relative to the prefix; empty: where the interpreter looks")

# The importable package in the build tree: build/<dir>/python/nimbrel.
set(NIMBREL_PYTHON_BUILD_DIR ${PROJECT_BINARY_DIR}/python)
pybind11_add_module(_nimbrel MODULE NO_EXTRAS src/python/module.cpp)
target_link_libraries(_nimbrel PRIVATE nimbrel_cli)
# The libraries' symbols stay inside the module: calls between them bind directly,
# not through the procedure linkage table, and the module exports only its init.
target_link_options(_nimbrel PRIVATE -Wl,--exclude-libs,ALL)
target_compile_definitions(_nimbrel PRIVATE NIMBREL_VERSION="${PROJECT_VERSION}")
set_target_properties(_nimbrel PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${NIMBREL_PYTHON_BUILD_DIR}/nimbrel)

file(GLOB NIMBREL_PYTHON_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/python/nimbrel/*.py ${PROJECT_SOURCE_DIR}/python/nimbrel/*.pyi
  ${PROJECT_SOURCE_DIR}/python/nimbrel/py.typed)
set(NIMBREL_PYTHON_COPIES)
foreach(f ${NIMBREL_PYTHON_SOURCES})
  get_filename_component(name ${f} NAME)
  add_custom_command(OUTPUT ${NIMBREL_PYTHON_BUILD_DIR}/nimbrel/${name}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${f} ${NIMBREL_PYTHON_BUILD_DIR}/nimbrel/${name}
    DEPENDS ${f} VERBATIM)
  list(APPEND NIMBREL_PYTHON_COPIES ${NIMBREL_PYTHON_BUILD_DIR}/nimbrel/${name})
endforeach()
add_custom_target(nimbrel_python ALL DEPENDS ${NIMBREL_PYTHON_COPIES} _nimbrel)

# The directory is chosen when installing, from the prefix in force then.
if(NIMBREL_PYTHON_DIR)
  set(system_dir ${NIMBREL_PYTHON_DIR})
  set(local_dir ${NIMBREL_PYTHON_DIR})
else()
  set(system_dir ${NIMBREL_PYTHON_SYSTEM_DIR})
  set(local_dir ${NIMBREL_PYTHON_LOCAL_DIR})
endif()
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(nimbrel_python_dir \"${system_dir}\")
  else()
    set(nimbrel_python_dir \"${local_dir}\")
  endif()
  set(nimbrel_python_to \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${nimbrel_python_dir}/nimbrel\")
  file(INSTALL \"$<TARGET_FILE:_nimbrel>\" ${NIMBREL_PYTHON_SOURCES}
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${nimbrel_python_dir}/nimbrel\")
  # As install(TARGETS) does when asked to strip (cpack, install/strip).
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" \"\${nimbrel_python_to}/$<TARGET_FILE_NAME:_nimbrel>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
" COMPONENT python)

# pytest on the package in the build tree: the module against the command line,
# and nimbrel.dask on a real cluster of worker processes.
if(NIMBREL_TESTS)
  add_executable(write_sample_corpus tests/python/write_sample_corpus.cpp tests/support/sample_corpus.cpp)
  nimbrel_test_program(write_sample_corpus)
  target_include_directories(write_sample_corpus PRIVATE tests)
  add_test(NAME python
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/python/run_pytest.sh ${Python_EXECUTABLE}
      ${PROJECT_SOURCE_DIR}/tests/python ${PROJECT_BINARY_DIR}/pytest.log)
  set_tests_properties(python PROPERTIES TIMEOUT 900 ENVIRONMENT
    "PYTHONPATH=${NIMBREL_PYTHON_BUILD_DIR};NIMBREL_BINARY=$<TARGET_FILE:nimbrel>;NIMBREL_WRITE_SAMPLE_CORPUS=$<TARGET_FILE:write_sample_corpus>;NIMBREL_BUILD_CORPUS_DIR=${NIMBREL_CORPUS_DIR};NIMBREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  add_dependencies(nimbrel_python write_sample_corpus)
  # The shipped stubs against the module, and mypy --strict over the package.
  add_test(NAME python_types
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/python/check_types.sh ${Python_EXECUTABLE}
      ${NIMBREL_PYTHON_BUILD_DIR} ${PROJECT_BINARY_DIR}/mypy-cache)
  set_tests_properties(python_types PROPERTIES TIMEOUT 300 ENVIRONMENT "PYTHONPATH=${NIMBREL_PYTHON_BUILD_DIR}")
endif()
