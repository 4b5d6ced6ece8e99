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

# The connector itself links once every part of it builds for Windows; until then it is asked for.
option(TAMRIN_WINDOWS_CONNECTOR "Build tamrin-connector.exe against the Windows libraries" OFF)
if(NOT TAMRIN_WINDOWS_CONNECTOR)
  return()
endif()

# The connector: every source the Linux build compiles except posix/, the tools and what the
# Windows layer library above already holds.
file(GLOB_RECURSE connector_windows_sources CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/core/*.cpp ${PROJECT_SOURCE_DIR}/quic/*.cpp
     ${PROJECT_SOURCE_DIR}/usb/*.cpp ${PROJECT_SOURCE_DIR}/connector/*.cpp)
list(REMOVE_ITEM connector_windows_sources ${windows_core_sources} ${winput_sources})
add_executable(tamrin-connector WIN32 ${connector_windows_sources} ${app_icon_resource})
target_link_libraries(tamrin-connector PRIVATE tamrin_win tamrin_windows_deps)
