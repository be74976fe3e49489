# GIF file bytes to the colour indices of every frame: our reader and decoder
# against giflib's DGifSlurp and, where its release file is there, Wuffs' GIF
# decoder on the same bytes, in megapixels per second; and to every composed
# frame as RGBA: the library against giflib with a plain compositor and Wuffs.
add_executable(bench_decode ${CMAKE_CURRENT_LIST_DIR}/DecodeBench.cpp)
target_link_libraries(bench_decode PRIVATE zelk_gif ZelkGif::gif benchmark::benchmark ${GIF_LIBRARY})
target_include_directories(bench_decode PRIVATE ${GIF_INCLUDE_DIR})
target_compile_definitions(bench_decode PRIVATE ZELK_CORPUS_DIR="${ZELK_CORPUS_DIR}")

# Wuffs is a speed reference only: built into this benchmark from the folder
# beside the checkout, never into a program, a library or a test.
set(ZELK_WUFFS_DIR "${PROJECT_SOURCE_DIR}/../shared/anchors/wuffs" CACHE PATH
    "Folder of Wuffs' single-file C release (wuffs-v0.4.c), for the decode benchmark")
if(EXISTS "${ZELK_WUFFS_DIR}/wuffs-v0.4.c")
  add_library(bench_decode_wuffs STATIC ${CMAKE_CURRENT_LIST_DIR}/DecodeBenchWuffs.c)
  target_include_directories(bench_decode_wuffs PRIVATE ${ZELK_WUFFS_DIR} ${CMAKE_CURRENT_LIST_DIR})
  # As its README builds it; its own code is not ours to warn about.
  target_compile_options(bench_decode_wuffs PRIVATE -O3 -w)
  target_link_libraries(bench_decode PRIVATE bench_decode_wuffs)
  target_compile_definitions(bench_decode PRIVATE ZELK_WITH_WUFFS=1)
else()
  message(STATUS "No Wuffs release in ${ZELK_WUFFS_DIR}: the decode benchmark compares with giflib only")
endif()
