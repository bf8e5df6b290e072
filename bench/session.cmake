talvine_bench(bench_session
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/transport/loopback_peer.cpp
  LIBS talvine_session)
target_include_directories(bench_session PRIVATE ${CMAKE_SOURCE_DIR}/tests/transport)
target_compile_definitions(bench_session PRIVATE TALVINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# The whole program idle with twelve sessions, measured from outside.
talvine_bench(bench_session_idle SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_idle_bench.cpp LIBS talvine_foundation)
target_link_libraries(bench_session_idle PRIVATE util)
target_compile_definitions(bench_session_idle PRIVATE
  TALVINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TALVINE_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(bench_session_idle talvine)
