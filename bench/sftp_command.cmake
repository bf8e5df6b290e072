talvine_bench(bench_sftp_command
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sftp_command_bench.cpp ${CMAKE_SOURCE_DIR}/tests/peers/ssh_peers.cpp
  LIBS talvine_foundation)
target_compile_definitions(bench_sftp_command PRIVATE TALVINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  TALVINE_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_include_directories(bench_sftp_command PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
add_dependencies(bench_sftp_command talvine)
