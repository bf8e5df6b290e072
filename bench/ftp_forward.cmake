talvine_bench(bench_ftp_forward
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ftp_forward_bench.cpp ${CMAKE_SOURCE_DIR}/tests/peers/ssh_peers.cpp
  LIBS talvine_forward)
target_compile_definitions(bench_ftp_forward PRIVATE TALVINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_include_directories(bench_ftp_forward PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
