# nimbrel-mllp, the de-identifying MLLP relay: built on the public library alone,
# with standalone Asio for networking and OpenSSL for TLS.
find_package(OpenSSL REQUIRED COMPONENTS SSL)
find_path(ASIO_INCLUDE_DIR asio.hpp)
if(NOT ASIO_INCLUDE_DIR)
  message(FATAL_ERROR "standalone Asio not found (Debian: libasio-dev; scripts/bootstrap.sh installs it)")
endif()

file(GLOB NIMBREL_RELAY_SOURCES CONFIGURE_DEPENDS src/relay/*.cpp)
list(FILTER NIMBREL_RELAY_SOURCES EXCLUDE REGEX ".*/main\\.cpp$")
add_library(nimbrel_relay STATIC ${NIMBREL_RELAY_SOURCES} $<TARGET_OBJECTS:nimbrel_programs>)
# The public header, programs, hl7 and base: nothing of the engine.
target_include_directories(nimbrel_relay SYSTEM PUBLIC ${ASIO_INCLUDE_DIR})
target_compile_definitions(nimbrel_relay PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(nimbrel_relay PUBLIC nimbrel_core OpenSSL::SSL OpenSSL::Crypto Threads::Threads
  nimbrel_layer_relay nimbrel_layer_programs nimbrel_layer_base nimbrel_layer_hl7)
if(NIMBREL_TSAN)
  # GCC warns that ThreadSanitizer does not model the fences inside Asio's
  # handler bookkeeping; the relay's own threads share nothing but atomics.
  target_compile_options(nimbrel_relay PUBLIC -Wno-tsan)
endif()

add_executable(nimbrel-mllp src/relay/main.cpp)
target_link_libraries(nimbrel-mllp PRIVATE nimbrel_relay)

# The sender and sink that the tests and the benchmark use.
if(NIMBREL_TESTS OR NIMBREL_BENCH)
  add_library(nimbrel_mllp_peers STATIC tests/relay/peers.cpp)
  target_include_directories(nimbrel_mllp_peers PUBLIC ${PROJECT_SOURCE_DIR}/tests/relay)
  target_link_libraries(nimbrel_mllp_peers PUBLIC Threads::Threads)
  add_executable(mllp_peer tests/relay/mllp_peer.cpp)
  target_include_directories(mllp_peer PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(mllp_peer PRIVATE nimbrel_mllp_peers)
endif()

# The relay runs connections on several threads: its tests run under ThreadSanitizer too.
if(NIMBREL_TESTS)
  file(GLOB NIMBREL_RELAY_TEST_SOURCES CONFIGURE_DEPENDS tests/relay/*_test.cpp)
  add_executable(nimbrel_mllp_tests ${NIMBREL_RELAY_TEST_SOURCES} tests/relay/harness.cpp tests/support/run.cpp tests/support/spawn.cpp)
  nimbrel_test_program(nimbrel_mllp_tests)
  target_include_directories(nimbrel_mllp_tests PRIVATE tests src)
  target_link_libraries(nimbrel_mllp_tests PRIVATE nimbrel_relay nimbrel_mllp_peers nlohmann_json::nlohmann_json GTest::gtest GTest::gtest_main)
  target_compile_definitions(nimbrel_mllp_tests PRIVATE
    NIMBREL_BINARY="$<TARGET_FILE:nimbrel>"
    NIMBREL_MLLP_BINARY="$<TARGET_FILE:nimbrel-mllp>"
    NIMBREL_VERSION="${PROJECT_VERSION}"
    NIMBREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    NIMBREL_DISCLAIMER_URL="${NIMBREL_DISCLAIMER_URL}")
  add_dependencies(nimbrel_mllp_tests nimbrel nimbrel-mllp)
  gtest_discover_tests(nimbrel_mllp_tests DISCOVERY_TIMEOUT 60)
endif()

# Installation: the program, its man page and completion, the systemd unit and
# the documented settings file for it.
include(GNUInstallDirs)
install(TARGETS nimbrel-mllp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
nimbrel_install_man_page(nimbrel-mllp 1)
install(FILES doc/nimbrel-mllp.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME nimbrel-mllp)
install(FILES doc/nimbrel-mllp.conf DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME nimbrel-mllp.conf.example)
install(FILES doc/nimbrel-mllp.rules.yml DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME nimbrel-mllp.rules.yml.example)
install(FILES doc/nimbrel-mllp.sysusers DESTINATION lib/sysusers.d RENAME nimbrel-mllp.conf)
# The unit names the program where this installation puts it (/usr/bin in the
# Debian package).
install(CODE "
  file(READ \"${PROJECT_SOURCE_DIR}/doc/nimbrel-mllp.service\" unit)
  string(REPLACE \"/usr/bin/nimbrel-mllp\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/nimbrel-mllp\"
    unit \"\${unit}\")
  set(dest \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
  message(STATUS \"Installing: \${dest}/nimbrel-mllp.service\")
  file(WRITE \"\${dest}/nimbrel-mllp.service\" \"\${unit}\")
")
