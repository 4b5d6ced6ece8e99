# The GoogleTest programs of the core and of the connector's host, built for Windows and run
# under Wine against the libraries the connector links. GoogleTest itself comes from Debian's
# source package (googletest, which libgtest-dev pulls in), built static with this toolchain.
set(TAMRIN_GOOGLETEST_SOURCE /usr/src/googletest
    CACHE PATH "GoogleTest's source tree, built here for Windows")
if(NOT EXISTS ${TAMRIN_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest source at ${TAMRIN_GOOGLETEST_SOURCE} (Debian package "
                      "googletest)")
endif()
set(BUILD_GMOCK ON)
set(INSTALL_GTEST OFF)
add_subdirectory(${TAMRIN_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Test helpers that build for Windows; the others start Linux programs or use POSIX calls.
set(windows_test_support_sources tests/support/recording_sink.cpp tests/support/pen_contract.cpp)
list(TRANSFORM windows_test_support_sources PREPEND ${PROJECT_SOURCE_DIR}/)
add_library(tamrin_windows_test_support STATIC ${windows_test_support_sources})
target_link_libraries(tamrin_windows_test_support PUBLIC tamrin_core_windows gtest gmock)

file(GLOB_RECURSE windows_test_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/core/*_test.cpp)
# Linux-only by nature: each judges our answers with a Linux program or library.
set(linux_only_tests
    # ICU, which Wine lacks; the Unicode corpus check below compares the two builds instead.
    tests/core/unicode/icu_judge_test.cpp
    # libplist's plistutil, a Linux program, started through POSIX calls.
    tests/core/usb/usbmux/plistutil_test.cpp
    # The real usbmuxd daemon on a Unix socket.
    tests/core/usb/usbmux/real_usbmuxd_test.cpp)
# The host's tests need the connector's parts, when they are built.
if(TARGET tamrin_connector_windows)
  file(GLOB windows_host_test_sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/tests/connector/host/*_test.cpp)
  list(APPEND windows_test_sources ${windows_host_test_sources})
  # The Linux simulated iPad, run through POSIX pipes.
  list(APPEND linux_only_tests tests/connector/host/usb_end_to_end_test.cpp)
endif()
list(TRANSFORM linux_only_tests PREPEND ${PROJECT_SOURCE_DIR}/)
list(REMOVE_ITEM windows_test_sources ${linux_only_tests})

# One program per test folder rather than per file: each links the whole core and the static
# libraries, so per file the links and the .exe files (over 10 MB each) would cost more than the
# compiling. Named after the folder, e.g. windows_core_crypto_tests; gtest's exit status is the
# result.
foreach(source ${windows_test_sources})
  get_filename_component(folder ${source} DIRECTORY)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${folder})
  string(REPLACE "/" "_" name windows_${folder}_tests)
  if(NOT TARGET ${name})
    add_executable(${name})
    target_link_libraries(${name} PRIVATE tamrin_windows_test_support gtest_main)
    # gtest names files and lines itself; without debug information the programs take a tenth of
    # the disk.
    target_link_options(${name} PRIVATE -s)
    if(folder MATCHES "^connector/")
      target_link_libraries(${name} PRIVATE tamrin_connector_windows)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endif()
  target_sources(${name} PRIVATE ${source})
endforeach()

# The Unicode answers of this build against those of the Linux build, byte for byte. The Linux
# build makes its dump program with its tests (tests/CMakeLists.txt).
set(TAMRIN_LINUX_UNICODE_DUMP ${PROJECT_SOURCE_DIR}/build/default/tests/tamrin_unicode_dump
    CACHE FILEPATH "The Linux build's tamrin_unicode_dump, for the comparison under Wine")
add_executable(tamrin_unicode_dump ${PROJECT_SOURCE_DIR}/tests/unicode_dump/unicode_dump.cpp)
target_link_libraries(tamrin_unicode_dump PRIVATE tamrin_core_windows)
add_test(NAME windows_unicode_answers_match_linux
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/compare_unicode_dumps.sh ${TAMRIN_LINUX_UNICODE_DUMP}
                 $<TARGET_FILE:tamrin_unicode_dump> ${PROJECT_BINARY_DIR}/unicode_dumps)
set_tests_properties(windows_unicode_answers_match_linux PROPERTIES TIMEOUT 300)
