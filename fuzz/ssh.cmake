talvine_fuzz(fuzz_ssh_buffer ${CMAKE_CURRENT_SOURCE_DIR}/ssh_buffer_fuzz.cpp talvine_ssh)
talvine_fuzz(fuzz_ssh_packet ${CMAKE_CURRENT_SOURCE_DIR}/ssh_packet_fuzz.cpp talvine_ssh)
talvine_fuzz(fuzz_x11_setup ${CMAKE_CURRENT_SOURCE_DIR}/x11_setup_fuzz.cpp talvine_ssh)
talvine_fuzz(fuzz_ssh_channel ${CMAKE_CURRENT_SOURCE_DIR}/ssh_channel_fuzz.cpp talvine_ssh)
