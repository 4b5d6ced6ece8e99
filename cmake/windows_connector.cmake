# The whole connector for Windows, from the same sources as on Linux with win/ in place of posix/,
# once the third-party libraries exist for Windows: ./run windows-deps builds them (the first time
# on a machine takes about 20 minutes) and links build/windows-deps to them. Without them only the
# Windows layer above is built.
set(TAMRIN_WINDOWS_SYSROOT ${PROJECT_SOURCE_DIR}/build/windows-deps
    CACHE PATH "Static libraries for Windows, as cmake/windows_deps.sh leaves them")
if(NOT EXISTS ${TAMRIN_WINDOWS_SYSROOT}/VERSIONS)
  message(STATUS "No Windows libraries at ${TAMRIN_WINDOWS_SYSROOT} (./run windows-deps builds "
                 "them): the connector itself is not built")
  return()
endif()
file(REAL_PATH ${TAMRIN_WINDOWS_SYSROOT} windows_sysroot)

# The sysroot's own pkg-config files, in their static form: they carry the Windows system
# libraries and the definitions static users need (NGTCP2_STATICLIB, UTF8PROC_STATIC).
set(ENV{PKG_CONFIG_LIBDIR} ${windows_sysroot}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
find_package(PkgConfig REQUIRED)
pkg_check_modules(WINDOWS_DEPS REQUIRED libngtcp2_crypto_gnutls libngtcp2 gnutls libcrypto
                  libutf8proc)
add_library(tamrin_windows_deps INTERFACE)
target_include_directories(tamrin_windows_deps SYSTEM INTERFACE ${WINDOWS_DEPS_STATIC_INCLUDE_DIRS})
target_compile_options(tamrin_windows_deps INTERFACE ${WINDOWS_DEPS_STATIC_CFLAGS_OTHER})
target_link_libraries(tamrin_windows_deps INTERFACE ${WINDOWS_DEPS_STATIC_LDFLAGS})

# Proof that the libraries link statically and work under Windows.
add_executable(tamrin_windows_deps_check ${PROJECT_SOURCE_DIR}/tests/windows_deps/deps_check.cpp)
target_link_libraries(tamrin_windows_deps_check PRIVATE tamrin_windows_deps)
add_test(NAME windows_deps_check COMMAND tamrin_windows_deps_check)
set_tests_properties(windows_deps_check PROPERTIES TIMEOUT 300)

# The core, compiled once for Windows: the connector and the Windows test programs link it.
file(GLOB_RECURSE core_windows_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/core/*.cpp)
list(REMOVE_ITEM core_windows_sources ${windows_core_sources} ${winput_sources})
add_library(tamrin_core_windows STATIC ${core_windows_sources})
target_link_libraries(tamrin_core_windows PUBLIC tamrin_win tamrin_windows_deps)

# The connector: every source the Linux build compiles except posix/, the tools and what the
# Windows layer library above already holds. Its parts are a library of their own, so that the
# check programs below can use the tray platform and the credential store as the connector does.
file(GLOB_RECURSE connector_windows_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/quic/*.cpp
     ${PROJECT_SOURCE_DIR}/usb/*.cpp ${PROJECT_SOURCE_DIR}/connector/*.cpp)
list(REMOVE_ITEM connector_windows_sources ${windows_core_sources}
     ${PROJECT_SOURCE_DIR}/connector/main.cpp)
add_library(tamrin_connector_windows STATIC ${connector_windows_sources})
target_link_libraries(tamrin_connector_windows PUBLIC tamrin_core_windows)
add_executable(tamrin-connector WIN32 ${PROJECT_SOURCE_DIR}/connector/main.cpp ${app_resources})
target_link_libraries(tamrin-connector PRIVATE tamrin_connector_windows)
# The program users get carries no debug information: with it, it is several times the size.
target_link_options(tamrin-connector PRIVATE -s)

set(windows_connector_tests ${PROJECT_SOURCE_DIR}/tests/windows_connector)

# It starts on a bare Windows: only system DLLs are imported.
add_test(NAME windows_connector_imports
         COMMAND ${windows_connector_tests}/imports_check.sh $<TARGET_FILE:tamrin-connector>)

# The tray platform the connector is built on, checked under Wine with the Windows layer.
target_sources(tamrin_windows_checks PRIVATE ${windows_connector_tests}/tray_platform_checks.cpp)
target_link_libraries(tamrin_windows_checks PRIVATE tamrin_connector_windows)
target_compile_definitions(tamrin_windows_checks PRIVATE TAMRIN_TRAY_PLATFORM_CHECKS)

# The connector under Wine, each test in a Wine prefix of its own below the build folder. The
# headless run is compared with the Linux connector and driven by the Linux simulated iPad, from
# a Linux build of this checkout (./run test builds the default preset first).
set(TAMRIN_LINUX_TOOLS_DIR ${PROJECT_SOURCE_DIR}/build/default
    CACHE PATH "Linux build holding tamrin-connector and tamrin-padsim for the Wine runs")
add_test(NAME windows_connector_headless
         COMMAND ${windows_connector_tests}/headless_under_wine.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:tamrin-connector> ${TAMRIN_LINUX_TOOLS_DIR}
                 ${PROJECT_BINARY_DIR}/wine_headless)
# Reads and seeds the connector's credentials in Wine's Credential Manager.
add_executable(tamrin_credential_probe ${windows_connector_tests}/credential_probe.cpp)
target_link_libraries(tamrin_credential_probe PRIVATE tamrin_core_windows)
# Drives the tray from outside through its windows: its boxes, its menu's Quit; and reads the
# program's version and manifest as Windows does.
add_executable(tamrin_tray_remote ${windows_connector_tests}/tray_remote.cpp)
target_link_libraries(tamrin_tray_remote PRIVATE user32 version)
add_test(NAME windows_connector_resources
         COMMAND ${windows_connector_tests}/resources_check.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:tamrin_tray_remote> $<TARGET_FILE:tamrin-connector>)
# The whole tray with the Linux simulated iPad; it listens on the tray's fixed UDP port on this
# machine's loopback, as the Linux tray tests do.
add_test(NAME windows_connector_tray
         COMMAND ${windows_connector_tests}/tray_under_wine.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:tamrin-connector> $<TARGET_FILE:tamrin_credential_probe>
                 $<TARGET_FILE:tamrin_tray_remote> ${TAMRIN_LINUX_TOOLS_DIR}
                 ${PROJECT_BINARY_DIR}/wine_tray)
set_tests_properties(windows_connector_headless windows_connector_tray PROPERTIES TIMEOUT 600)
set_tests_properties(windows_connector_tray PROPERTIES RESOURCE_LOCK tray_udp_port)
set_tests_properties(windows_connector_resources PROPERTIES TIMEOUT 300)

include(${CMAKE_CURRENT_LIST_DIR}/windows_installer.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/windows_tests.cmake)
