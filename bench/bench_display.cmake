# A worker's repaint of a 1000 x 1000 buffered image control: the render on the
# worker and the presentation on the main thread (needs the window layer).
if(TARGET zelk_display)
  add_executable(bench_display ${CMAKE_CURRENT_LIST_DIR}/windows/DisplayBench.cpp)
  target_link_libraries(bench_display PRIVATE zelk_display benchmark::benchmark)
  # Its sources stand on the window layer, in bench/windows.
  set_target_properties(bench_display PROPERTIES ZELK_LAYER bench/windows)
endif()
