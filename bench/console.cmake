talvine_bench(bench_console SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_console.cpp LIBS talvine_console)
