# The shared co-op image per painted piece, and the worst editor strokes at 4K.
ql_add_bench(bench_coop_canvas
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_coop_canvas.cpp
  LIBS ql_coop)
