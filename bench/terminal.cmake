talvine_bench(bench_termcap SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/termcap_bench.cpp LIBS talvine_terminal)
target_compile_definitions(bench_termcap PRIVATE TALVINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
