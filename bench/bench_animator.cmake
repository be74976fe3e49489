# The animator's tick (advance, compose, render) against QMovie playing the same
# files, and the resident size after one loop of each (needs the window layer).
if(TARGET zelk_display)
  add_executable(bench_animator ${CMAKE_CURRENT_LIST_DIR}/windows/AnimatorBench.cpp)
  target_include_directories(bench_animator PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(bench_animator PRIVATE zelk_display benchmark::benchmark)
  target_compile_definitions(bench_animator PRIVATE ZELK_CORPUS_DIR="${ZELK_CORPUS_DIR}")
  # QMovie is the reference: this program stands on the window layer.
  set_target_properties(bench_animator PROPERTIES ZELK_LAYER bench/windows)
endif()
