# The configuration file reader, writer and host option parsers.
talvine_fuzz(fuzz_config config_fuzz.cpp talvine_config)
