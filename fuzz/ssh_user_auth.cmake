talvine_fuzz(fuzz_openssh_key ${CMAKE_CURRENT_SOURCE_DIR}/openssh_key_fuzz.cpp talvine_ssh)
talvine_fuzz(fuzz_agent_reply ${CMAKE_CURRENT_SOURCE_DIR}/agent_reply_fuzz.cpp talvine_ssh)
