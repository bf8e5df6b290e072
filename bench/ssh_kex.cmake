talvine_bench(bench_ssh_kex
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ssh_kex_bench.cpp ${CMAKE_SOURCE_DIR}/tests/peers/ssh_peers.cpp
  LIBS talvine_ssh)
target_compile_definitions(bench_ssh_kex PRIVATE TALVINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_include_directories(bench_ssh_kex PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
