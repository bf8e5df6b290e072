talvine_fuzz(fuzz_sftp_reply ${CMAKE_CURRENT_SOURCE_DIR}/sftp_reply_fuzz.cpp talvine_transfer)
