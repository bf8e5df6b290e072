talvine_fuzz(fuzz_key_decoder ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_key_decoder.cpp talvine_platform)
