# Arbitrary bytes loaded as a BMP, then converted with every reduction method.
add_executable(fuzz_convert ${CMAKE_CURRENT_LIST_DIR}/FuzzConvert.cpp)
target_link_libraries(fuzz_convert PRIVATE zelk_colour)
target_compile_options(fuzz_convert PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_convert PRIVATE -fsanitize=fuzzer)
# Coverage of the conversion itself guides the fuzzer.
target_compile_options(zelk_colour PRIVATE -fsanitize=fuzzer-no-link)
