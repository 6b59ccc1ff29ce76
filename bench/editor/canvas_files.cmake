ql_add_bench(bench_canvas_files SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_canvas_files.cpp
             LIBS ql_editor Qt6::Widgets)
