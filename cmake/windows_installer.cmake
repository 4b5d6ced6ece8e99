# The installer users download (installer/), built with NSIS's makensis around the program into
# this build folder, and its tests under Wine. Included once the program itself is built.
find_program(TAMRIN_MAKENSIS makensis)
if(NOT TAMRIN_MAKENSIS)
  message(FATAL_ERROR "makensis is missing (Debian package nsis; ./run test installs it)")
endif()

set(installer_dir ${PROJECT_SOURCE_DIR}/installer)
file(GLOB installer_sources CONFIGURE_DEPENDS ${installer_dir}/*)
# make_installer.sh names the file after the program's version resource, which carries this
# project version.
set(installer_file ${PROJECT_BINARY_DIR}/Vellamo-setup-${PROJECT_VERSION}.exe)
add_custom_command(
  OUTPUT ${installer_file}
  COMMAND ${CMAKE_COMMAND} -E env MAKENSIS=${TAMRIN_MAKENSIS} ${installer_dir}/make_installer.sh
          $<TARGET_FILE:tamrin-connector> ${PROJECT_BINARY_DIR}
  DEPENDS tamrin-connector ${installer_sources} ${PROJECT_SOURCE_DIR}/win/app_icon.ico
  COMMENT "Building the installer Vellamo-setup-${PROJECT_VERSION}.exe"
  VERBATIM)
add_custom_target(installer ALL DEPENDS ${installer_file})

# For the upgrade test: the same program packaged as the next version, kept among the tests'
# files so that it is not taken for a newer release.
math(EXPR next_patch "${PROJECT_VERSION_PATCH} + 1")
set(next_version ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${next_patch})
set(next_installer_file ${PROJECT_BINARY_DIR}/tests/upgrade_installer/Vellamo-setup-${next_version}.exe)
add_custom_command(
  OUTPUT ${next_installer_file}
  COMMAND ${CMAKE_COMMAND} -E env MAKENSIS=${TAMRIN_MAKENSIS} ${installer_dir}/make_installer.sh
          --version ${next_version} $<TARGET_FILE:tamrin-connector>
          ${PROJECT_BINARY_DIR}/tests/upgrade_installer
  DEPENDS tamrin-connector ${installer_sources} ${PROJECT_SOURCE_DIR}/win/app_icon.ico
  COMMENT "Building the installer of the next version, for the upgrade test"
  VERBATIM)
add_custom_target(tamrin_installer_next ALL DEPENDS ${next_installer_file})

# Each scenario in a fresh Wine prefix of its own, copied from one booted once under this folder.
# The installed program listens on the tray's fixed UDP port, as the whole-tray test does.
set(installer_tests ${PROJECT_SOURCE_DIR}/tests/installer)
set(installer_work ${PROJECT_BINARY_DIR}/wine_installer)
foreach(scenario install upgrade uninstall)
  add_test(NAME windows_installer_${scenario}
           COMMAND ${installer_tests}/installer_under_wine.sh ${scenario}
                   ${CMAKE_CROSSCOMPILING_EMULATOR} ${installer_file} ${next_installer_file}
                   ${next_version} $<TARGET_FILE:tamrin-connector>
                   $<TARGET_FILE:tamrin_credential_probe> $<TARGET_FILE:tamrin_tray_remote>
                   ${installer_work})
  set_tests_properties(windows_installer_${scenario} PROPERTIES TIMEOUT 300 RESOURCE_LOCK
                                                                           tray_udp_port)
endforeach()
# Signed with a throwaway certificate made at test time, as ./run sign signs with a real one.
add_test(NAME windows_installer_signing
         COMMAND ${installer_tests}/signing_check.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:tamrin-connector> ${installer_file} ${installer_work})
set_tests_properties(windows_installer_signing PROPERTIES TIMEOUT 300)
