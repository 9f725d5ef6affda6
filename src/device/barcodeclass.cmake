# The barcode record and its classification: no widgets, no Qt. Its source
# sits in the folder that vorlick_device globs, so it is taken out of that
# library again; vorlick_device passes it on instead.
add_library(vorlick_barcode STATIC ${CMAKE_CURRENT_SOURCE_DIR}/barcodeclass.cpp)
target_link_libraries(vorlick_barcode PUBLIC vorlick_platform)
target_include_directories(vorlick_barcode PUBLIC ${PROJECT_SOURCE_DIR}/src)

if(TARGET vorlick_device)
  get_target_property(_device_sources vorlick_device SOURCES)
  list(FILTER _device_sources EXCLUDE REGEX "/barcodeclass\\.cpp$")
  set_property(TARGET vorlick_device PROPERTY SOURCES ${_device_sources})
  target_link_libraries(vorlick_device PUBLIC vorlick_barcode)
endif()
