talvine_bench(bench_zmodem
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zmodem_bench.cpp ${CMAKE_SOURCE_DIR}/tests/peers/ssh_peers.cpp
  LIBS talvine_zmodem)
target_compile_definitions(bench_zmodem PRIVATE TALVINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_include_directories(bench_zmodem PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
