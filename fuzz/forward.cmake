talvine_fuzz(fuzz_ftp_control ${CMAKE_CURRENT_SOURCE_DIR}/ftp_control_fuzz.cpp talvine_foundation)
# The relay's reading of the dialogue needs none of the forwarding threads.
target_sources(fuzz_ftp_control PRIVATE ${CMAKE_SOURCE_DIR}/src/forward/ftp_control_lines.cpp)
target_include_directories(fuzz_ftp_control PRIVATE ${CMAKE_SOURCE_DIR}/src)
