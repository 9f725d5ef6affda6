# ZIP reader over arbitrary archive bytes; see docs/unzip.md for the run.
vorlick_add_fuzzer(fuzz_unzip
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_unzip.cpp
  LIBS vorlick_update)
