talvine_fuzz(fuzz_regexp ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_regexp.cpp talvine_foundation)
