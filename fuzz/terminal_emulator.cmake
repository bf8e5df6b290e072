talvine_fuzz(fuzz_emulator ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_emulator.cpp talvine_terminal)
target_compile_definitions(fuzz_emulator PRIVATE TALVINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
