# The scanner adapter binding and the beeper: vorlick_scanner. Qt Core/Gui only
# (typed characters and sounds go through vorlick_platform_qt).
set(SCANNER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/barcodereader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/beeps.cpp)
# The folder's glob collects every .cpp into vorlick_device; these belong here.
if(TARGET vorlick_device)
  get_target_property(_device_sources vorlick_device SOURCES)
  list(REMOVE_ITEM _device_sources ${SCANNER_SOURCES})
  set_target_properties(vorlick_device PROPERTIES SOURCES "${_device_sources}")
endif()
add_library(vorlick_scanner STATIC ${SCANNER_SOURCES})
target_link_libraries(vorlick_scanner PUBLIC vorlick_platform vorlick_platform_qt vorlick_texts
                                             Qt6::Core Qt6::Gui)
