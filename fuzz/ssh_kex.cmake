talvine_fuzz(fuzz_ssh_kex ${CMAKE_CURRENT_SOURCE_DIR}/ssh_kex_fuzz.cpp talvine_ssh)
