# ZIP reader: the archive walk plus one decoder per method.
list(APPEND UPDATE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/unzip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inflate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shrink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/implode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crc32.cpp)
