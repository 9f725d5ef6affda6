# ZIP reader: unit tests (hand-made streams, shared real archives, archives
# built in the test) and tool tests against Info-ZIP and Python's zipfile.
vorlick_add_test(test_unzip LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_unzip.cpp
  LIBS vorlick_update)
vorlick_add_test(test_unzip_tools LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_unzip_tools.cpp
  LIBS vorlick_update)
add_dependencies(test_unzip_tools vorlickctl)
