# Our inflate against zlib's, in one process (Google Benchmark).
find_package(ZLIB REQUIRED)
add_executable(bench_inflate ${CMAKE_CURRENT_LIST_DIR}/bench_inflate.cpp)
target_link_libraries(bench_inflate PRIVATE vorlick_update benchmark::benchmark ZLIB::ZLIB)

# vorlickctl unzip against Info-ZIP unzip on the same ~50 MB archive, whole
# process, one run each: cmake --build BUILD --target bench_unzip_vs_infozip
add_custom_target(bench_unzip_vs_infozip
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/unzip_vs_infozip.sh $<TARGET_FILE:vorlickctl>
  DEPENDS vorlickctl
  USES_TERMINAL
  COMMENT "vorlickctl unzip vs Info-ZIP unzip")
