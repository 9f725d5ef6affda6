# Download throughput of vorlickctl ftpget against curl from a loopback
# pyftpdlib server: cmake --build BUILD --target bench_ftp
add_custom_target(bench_ftp
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/ftp_bench.sh $<TARGET_FILE:vorlickctl> 200 5
  DEPENDS vorlickctl
  USES_TERMINAL
  COMMENT "vorlickctl ftpget against curl, 200 MB over loopback FTP")
