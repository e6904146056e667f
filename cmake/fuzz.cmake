# Fuzz targets (clang + libFuzzer) and the ThreadSanitizer build.

if(NIMBREL_TSAN)
  if(NIMBREL_SANITIZE)
    message(FATAL_ERROR "NIMBREL_TSAN and NIMBREL_SANITIZE exclude each other")
  endif()
  # This file comes last, so the targets exist already: instrument every one of
  # them, the binary that the tests run included.
  get_property(nimbrel_targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS nimbrel_targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_compile_options(${t} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
      target_link_options(${t} PRIVATE -fsanitize=thread)
    endif()
  endforeach()
endif()

if(NIMBREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "NIMBREL_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(NIMBREL_SANITIZE OR NIMBREL_TSAN)
    message(FATAL_ERROR "NIMBREL_FUZZ brings its own sanitizers; leave NIMBREL_SANITIZE and NIMBREL_TSAN off")
  endif()

  # With the asserts on: a fuzzer that breaks a stated precondition should stop there.
  set(nimbrel_fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -UNDEBUG)

  # The code under test, built again with the sanitizers and with coverage
  # feedback for libFuzzer (fuzzer-no-link: the instrumentation without main).
  add_library(nimbrel_fuzz_core OBJECT ${NIMBREL_CORE_SOURCES} ${NIMBREL_PROGRAMS_SOURCES} src/cli/options.cpp)
  target_include_directories(nimbrel_fuzz_core PUBLIC src include)
  target_link_libraries(nimbrel_fuzz_core PUBLIC ${NIMBREL_CORE_DEPENDENCIES})
  target_compile_options(nimbrel_fuzz_core PRIVATE ${nimbrel_fuzz_sanitizers} -fsanitize=fuzzer-no-link)
  target_compile_definitions(nimbrel_fuzz_core PRIVATE
    NIMBREL_VERSION="${PROJECT_VERSION}"
    NIMBREL_DISCLAIMER_URL="${NIMBREL_DISCLAIMER_URL}")

  set(NIMBREL_FUZZ_TARGETS fuzz_process fuzz_options fuzz_text fuzz_rules)
  foreach(t IN LISTS NIMBREL_FUZZ_TARGETS)
    add_executable(${t} fuzz/${t}.cpp)
    target_link_libraries(${t} PRIVATE nimbrel_fuzz_core)
    target_compile_options(${t} PRIVATE ${nimbrel_fuzz_sanitizers} -fsanitize=fuzzer)
    target_link_options(${t} PRIVATE -fsanitize=fuzzer,address,undefined)
  endforeach()
  add_custom_target(fuzz_targets DEPENDS ${NIMBREL_FUZZ_TARGETS})
endif()
