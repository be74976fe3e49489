# One animation tick without the window system: compose the next frame and render
# it into an off-screen picture, in milliseconds per tick, against a giflib player
# that decodes every frame anew.
add_executable(bench_compose ${CMAKE_CURRENT_LIST_DIR}/ComposeBench.cpp)
target_link_libraries(bench_compose PRIVATE zelk_compose benchmark::benchmark ${GIF_LIBRARY})
target_include_directories(bench_compose PRIVATE ${GIF_INCLUDE_DIR})
target_compile_definitions(bench_compose PRIVATE ZELK_CORPUS_DIR="${ZELK_CORPUS_DIR}")
