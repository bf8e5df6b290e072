# The encrypted store on damaged files, and the tool that writes its seeds.
talvine_fuzz(fuzz_store store_fuzz.cpp talvine_store)
talvine_fuzz(fuzz_store_sealed store_sealed_fuzz.cpp talvine_store)
add_executable(store_corpus store_corpus.cpp)
target_link_libraries(store_corpus PRIVATE talvine_store)
add_dependencies(fuzz_targets store_corpus)
