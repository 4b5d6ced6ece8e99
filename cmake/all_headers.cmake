# Every product header in one translation unit, built with the libraries: two types of one name
# in one namespace, declared in different headers, stop the build here instead of meeting for the
# first time in some later file. The list comes from a glob, so a new header is checked at once.
file(GLOB_RECURSE all_product_headers CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/core/*.hpp ${PROJECT_SOURCE_DIR}/connector/*.hpp
     ${PROJECT_SOURCE_DIR}/quic/*.hpp ${PROJECT_SOURCE_DIR}/usb/*.hpp
     ${PROJECT_SOURCE_DIR}/posix/*.hpp)
list(SORT all_product_headers)
set(all_headers_source "// Generated: every product header, so that clashing names fail to compile.\n")
foreach(header ${all_product_headers})
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${header})
  string(APPEND all_headers_source "#include \"${relative}\"\n")
endforeach()
# Written only when the list changes, so an unchanged list costs no rebuild.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/all_headers.cpp CONTENT "${all_headers_source}")
add_library(tamrin_all_headers OBJECT ${PROJECT_BINARY_DIR}/all_headers.cpp)
target_link_libraries(tamrin_all_headers PRIVATE tamrin_connector_parts)
