talvine_fuzz(fuzz_termcap ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_termcap.cpp talvine_terminal)
