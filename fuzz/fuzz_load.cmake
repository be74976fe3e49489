# Arbitrary bytes loaded as a GIF; every frame decoded and drawn plain and keyed.
add_executable(fuzz_load ${CMAKE_CURRENT_LIST_DIR}/FuzzLoad.cpp)
target_link_libraries(fuzz_load PRIVATE zelk_gif)
target_compile_options(fuzz_load PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_load PRIVATE -fsanitize=fuzzer)
# Coverage of the reader, the decoder and the keyed blit guides the fuzzer.
target_compile_options(zelk_gif PRIVATE -fsanitize=fuzzer-no-link)
target_compile_options(zelk_drawing PRIVATE -fsanitize=fuzzer-no-link)
