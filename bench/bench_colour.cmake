# ConvertBitmapFormat of two photographs per reduction method, against giflib's
# median-cut quantizer on the same pixels.
add_executable(bench_colour ${CMAKE_CURRENT_LIST_DIR}/ColourBench.cpp)
target_link_libraries(bench_colour PRIVATE zelk_colour benchmark::benchmark ${GIF_LIBRARY})
target_include_directories(bench_colour PRIVATE ${GIF_INCLUDE_DIR})
target_compile_definitions(bench_colour PRIVATE ZELK_CORPUS_DIR="${ZELK_CORPUS_DIR}")
