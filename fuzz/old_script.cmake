# The classic script runner.
talvine_fuzz(fuzz_old_script ${CMAKE_CURRENT_SOURCE_DIR}/old_script_fuzz.cpp talvine_old_script)
