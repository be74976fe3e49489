# The peak memory of iterating 100 frames of 1000 x 1000 as RGBA, each decoder in a
# child process: the library against Wuffs and giflib.
add_executable(bench_rgba_memory ${CMAKE_CURRENT_LIST_DIR}/RgbaMemory.cpp)
target_link_libraries(bench_rgba_memory PRIVATE ZelkGif::gif ${GIF_LIBRARY})
target_include_directories(bench_rgba_memory PRIVATE ${GIF_INCLUDE_DIR} ${PROJECT_SOURCE_DIR})
target_compile_definitions(bench_rgba_memory PRIVATE ZELK_CORPUS_DIR="${ZELK_CORPUS_DIR}")
if(TARGET bench_decode_wuffs)
  target_link_libraries(bench_rgba_memory PRIVATE bench_decode_wuffs)
  target_compile_definitions(bench_rgba_memory PRIVATE ZELK_WITH_WUFFS=1)
endif()
