# Arbitrary rasters through EncodeLZW and the plain encoder of the tests: same bytes.
add_executable(fuzz_encode ${CMAKE_CURRENT_LIST_DIR}/FuzzEncode.cpp)
target_include_directories(fuzz_encode PRIVATE ${PROJECT_SOURCE_DIR}/tests/gif)
target_link_libraries(fuzz_encode PRIVATE zelk_gif)
target_compile_options(fuzz_encode PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_encode PRIVATE -fsanitize=fuzzer)
