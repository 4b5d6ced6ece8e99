# The Windows build (the mingw preset): the Windows layer in win/ with the parts of core/ and
# connector/ that need no compiled third-party library, a check program that runs under Wine, and
# the application icon. The connector itself follows (windows_connector.cmake) when the libraries
# it needs have been built for Windows.

find_program(TAMRIN_CCACHE ccache)
if(TAMRIN_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TAMRIN_CCACHE})
endif()

add_compile_options(-Wall -Wextra -Wpedantic)
if(TAMRIN_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()
# Windows 10, with the declarations of version 1809 (the synthetic pointer functions).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000006 UNICODE _UNICODE WIN32_LEAN_AND_MEAN
                        NOMINMAX FMT_HEADER_ONLY)
# One self-contained program: no GCC or winpthread DLLs beside it.
add_link_options(-static)

# fmt and standalone Asio are used header-only. Their folders are linked into the build tree so
# that the Linux system headers around them stay out of the Windows include path.
set(header_only_include ${PROJECT_BINARY_DIR}/header_only_include)
foreach(entry fmt asio asio.hpp)
  if(NOT EXISTS ${header_only_include}/${entry})
    file(MAKE_DIRECTORY ${header_only_include})
    file(CREATE_LINK /usr/include/${entry} ${header_only_include}/${entry} SYMBOLIC)
  endif()
endforeach()
# The same fixed Asio choices as the Linux build, so that its inline code agrees everywhere.
add_compile_definitions(ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)

set(windows_core_sources
    core/crypto/fatal.cpp
    core/crypto/random.cpp
    core/crypto/secret_bytes.cpp
    core/host/away_state.cpp
    core/input/input_sink.cpp
    core/input/screen_geometry.cpp
    core/trust/credential_vault.cpp
    connector/platform/desktop_probe.cpp
    connector/platform/message_box_style.cpp
    connector/platform/steady_pace_timer.cpp
    connector/platform/tray_ui.cpp
    connector/platform/tray_window_messages.cpp)
file(GLOB winput_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/core/winput/*.cpp)
file(GLOB_RECURSE win_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/win/*.cpp)
list(TRANSFORM windows_core_sources PREPEND ${PROJECT_SOURCE_DIR}/)

add_library(tamrin_win STATIC ${windows_core_sources} ${winput_sources} ${win_sources})
target_include_directories(tamrin_win PUBLIC ${PROJECT_SOURCE_DIR})
target_include_directories(tamrin_win SYSTEM PUBLIC ${header_only_include})
target_link_libraries(tamrin_win PUBLIC user32 advapi32 bcrypt shell32 wtsapi32 ws2_32 mswsock
                                        iphlpapi)

# Every header of the Windows layer on its own, so that each one carries its own includes.
file(GLOB win_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/win/*.hpp
     ${PROJECT_SOURCE_DIR}/core/winput/*.hpp)
set(header_checks "")
foreach(header ${win_headers})
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${header})
  string(MAKE_C_IDENTIFIER ${relative} check_name)
  set(check_source ${PROJECT_BINARY_DIR}/header_checks/${check_name}.cpp)
  file(CONFIGURE OUTPUT ${check_source} CONTENT "#include \"${relative}\"\n")
  list(APPEND header_checks ${check_source})
endforeach()
add_library(tamrin_win_headers OBJECT ${header_checks})
target_link_libraries(tamrin_win_headers PRIVATE tamrin_win)

# The program's resources: the icon (resource id 1), the application manifest and the version.
# The check programs carry them too: the tray's icon loading needs the Common Controls 6 that the
# manifest asks for, and the checks see what the manifest does under Wine.
enable_language(RC)
set(app_resources ${PROJECT_SOURCE_DIR}/win/app_resources.rc)
# The version resource and the manifest's identity both carry the project's version; the resource
# compiler finds the written manifest through the include folder.
configure_file(${PROJECT_SOURCE_DIR}/win/app_version.h.in ${PROJECT_BINARY_DIR}/generated/app_version.h)
configure_file(${PROJECT_SOURCE_DIR}/win/app.manifest.in ${PROJECT_BINARY_DIR}/generated/app.manifest
               @ONLY)
set_source_files_properties(${app_resources} PROPERTIES
  INCLUDE_DIRECTORIES ${PROJECT_BINARY_DIR}/generated
  OBJECT_DEPENDS "${PROJECT_BINARY_DIR}/generated/app.manifest;${PROJECT_SOURCE_DIR}/win/app_icon.ico")

# The check program: the Windows calls for real under Wine, the pen through a recording stand-in.
file(GLOB windows_check_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/windows/*.cpp)
add_executable(tamrin_windows_checks ${windows_check_sources} ${app_resources})
target_link_libraries(tamrin_windows_checks PRIVATE tamrin_win)

enable_testing()
add_test(NAME windows_checks COMMAND tamrin_windows_checks)
set_tests_properties(windows_checks PROPERTIES TIMEOUT 300)

include(${CMAKE_CURRENT_LIST_DIR}/windows_connector.cmake)
