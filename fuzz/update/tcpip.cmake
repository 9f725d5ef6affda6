# Arbitrary server bytes against the FTP client's reply reader, login and
# download (see docs/ftp.md for the run command). The client's source is
# compiled in directly: the fuzzer needs nothing else of the update library.
vorlick_add_fuzzer(fuzz_ftp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ftp.cpp ${PROJECT_SOURCE_DIR}/src/update/tcpip.cpp
  LIBS vorlick_platform)
