# The FTP client against pyftpdlib and a scripted server on 127.0.0.1.
vorlick_add_test(test_tcpip LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tcpip.cpp ${CMAKE_CURRENT_LIST_DIR}/ftp_server.cpp
  LIBS vorlick_update)

# vorlickctl ftpget against pyftpdlib.
vorlick_add_test(test_tcpip_ftpget LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tcpip_ftpget.cpp ${CMAKE_CURRENT_LIST_DIR}/ftp_server.cpp)
add_dependencies(test_tcpip_ftpget vorlickctl)
