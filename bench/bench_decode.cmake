# GIF file bytes to the colour indices of every frame: our reader and decoder
# against giflib's DGifSlurp on the same bytes, in megapixels per second.
add_executable(bench_decode ${CMAKE_CURRENT_LIST_DIR}/DecodeBench.cpp)
target_link_libraries(bench_decode PRIVATE zelk_gif benchmark::benchmark ${GIF_LIBRARY})
target_include_directories(bench_decode PRIVATE ${GIF_INCLUDE_DIR})
target_compile_definitions(bench_decode PRIVATE ZELK_CORPUS_DIR="${ZELK_CORPUS_DIR}")
