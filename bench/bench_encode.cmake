add_executable(bench_encode ${CMAKE_CURRENT_LIST_DIR}/EncodeBench.cpp)
target_link_libraries(bench_encode PRIVATE zelk_gif benchmark::benchmark ${GIF_LIBRARY})
# The plain encoder of the tests checks that the timed output is the exact one.
target_include_directories(bench_encode PRIVATE ${GIF_INCLUDE_DIR} ${CMAKE_CURRENT_LIST_DIR}
                           ${PROJECT_SOURCE_DIR}/tests/gif)
target_compile_definitions(bench_encode PRIVATE ZELK_CORPUS_DIR="${ZELK_CORPUS_DIR}")
