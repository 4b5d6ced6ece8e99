# One executable that holds every object of the product libraries. Built by the odr preset with
# link-time optimisation, where GCC compares the types of all translation units: -Werror=odr turns
# two different types of one name, even ones defined inside .cpp files, into a failed link.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/odr_check_main.cpp CONTENT "int main() { return 0; }\n")
add_executable(tamrin_odr_check EXCLUDE_FROM_ALL ${PROJECT_BINARY_DIR}/odr_check_main.cpp)
set(odr_whole_archives "")
foreach(library tamrin_core tamrin_connector_platform tamrin_posix tamrin_quic tamrin_usb
                tamrin_connector_parts)
  get_target_property(library_type ${library} TYPE)
  if(library_type STREQUAL "STATIC_LIBRARY")
    list(APPEND odr_whole_archives $<TARGET_FILE:${library}>)
    add_dependencies(tamrin_odr_check ${library})
  endif()
endforeach()
# Whole archives: an object nothing refers to still takes part in the comparison.
target_link_options(tamrin_odr_check PRIVATE -Werror=odr LINKER:--whole-archive
                    ${odr_whole_archives} LINKER:--no-whole-archive)
target_link_libraries(tamrin_odr_check PRIVATE tamrin_connector_parts)
