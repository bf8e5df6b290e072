talvine_bench(bench_transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/transport/loopback_peer.cpp
  LIBS talvine_transport)
target_include_directories(bench_transport PRIVATE ${CMAKE_SOURCE_DIR}/tests/transport)
