# The editor's live path, pointer move to pixels in the OBS texture, against
# a memcpy of one layer.
ql_add_bench(bench_live_path
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_live_path.cpp
  LIBS ql_editor ql_host)
