# What hosts and proxies send to the transports: Telnet commands and SOCKS5
# replies.
talvine_fuzz(fuzz_telnet_scanner ${CMAKE_CURRENT_SOURCE_DIR}/telnet_scanner_fuzz.cpp talvine_transport)
talvine_fuzz(fuzz_socks5_reply ${CMAKE_CURRENT_SOURCE_DIR}/socks5_reply_fuzz.cpp talvine_transport)
