# Arbitrary bytes loaded as a GIF, saved, loaded again: the frames must agree.
add_executable(fuzz_roundtrip ${CMAKE_CURRENT_LIST_DIR}/FuzzRoundTrip.cpp)
target_link_libraries(fuzz_roundtrip PRIVATE zelk_gif)
target_compile_options(fuzz_roundtrip PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_roundtrip PRIVATE -fsanitize=fuzzer)
# Coverage of the reader, the writer and the codec guides the fuzzer.
target_compile_options(zelk_gif PRIVATE -fsanitize=fuzzer-no-link)
