talvine_bench(bench_ssh_packet SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ssh_packet_bench.cpp LIBS talvine_ssh)
