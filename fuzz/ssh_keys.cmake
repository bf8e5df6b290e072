talvine_fuzz(fuzz_ssh_keys ${CMAKE_CURRENT_SOURCE_DIR}/ssh_keys_fuzz.cpp talvine_keygen talvine_ssh)
