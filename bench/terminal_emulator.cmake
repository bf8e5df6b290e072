talvine_bench(bench_emulator SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/emulator_bench.cpp LIBS talvine_terminal)
target_compile_definitions(bench_emulator PRIVATE TALVINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
