# A co-op editor's stroke to pixels in the other side's co-op source texture
# on 127.0.0.1, against a bare framed echo's round trip.
ql_add_bench(bench_coop_stroke
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_coop_stroke.cpp
  LIBS ql_canvas ql_coop ql_host)
