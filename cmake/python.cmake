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

# Where the interpreter looks for platform modules, relative to the prefix:
# lib/python3/dist-packages on Debian.
execute_process(
  COMMAND ${Python_EXECUTABLE} -c [[
import sysconfig
scheme = "deb_system" if "deb_system" in sysconfig.get_scheme_names() else "posix_prefix"
print(sysconfig.get_path("platlib", scheme, vars={"platbase": "/@", "base": "/@"})[3:], end="")
]]
  OUTPUT_VARIABLE NIMBREL_PYTHON_DIR_DEFAULT COMMAND_ERROR_IS_FATAL ANY)
set(NIMBREL_PYTHON_INSTALL_DIR ${NIMBREL_PYTHON_DIR_DEFAULT} CACHE STRING
  "Where the Python package is installed, relative to the prefix")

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

install(TARGETS _nimbrel LIBRARY DESTINATION ${NIMBREL_PYTHON_INSTALL_DIR}/nimbrel COMPONENT python)
install(FILES ${NIMBREL_PYTHON_SOURCES} DESTINATION ${NIMBREL_PYTHON_INSTALL_DIR}/nimbrel COMPONENT python)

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
