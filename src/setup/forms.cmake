# The forms of the settings and administration subsystem: Qt Widgets, built
# in code. The widget-free settings record stays in vorlick_settings.
set(FORMS_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/BaseWinCe.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/usetup.cpp
)
add_library(vorlick_forms STATIC ${FORMS_SOURCES})
target_link_libraries(vorlick_forms PUBLIC
  vorlick_settings vorlick_barcode vorlick_texts vorlick_texts_forms vorlick_platform_qt vorlick_editors
  vorlick_controls vorlick_device vorlick_scanner Qt6::Widgets)
target_include_directories(vorlick_forms PUBLIC ${PROJECT_SOURCE_DIR}/src)
