# Canvas files and autosave: real files in a temporary folder; a writer
# process of its own for the kill, full-disk, no-thread and exit cases; the
# folder keys on the real libobs through host/.
add_executable(canvas_files_writer ${CMAKE_CURRENT_LIST_DIR}/canvas_files_writer_main.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/canvas_files_support.h)
target_link_libraries(canvas_files_writer PRIVATE ql_editor)

ql_add_test(test_canvas_files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_canvas_files.cpp ${CMAKE_CURRENT_LIST_DIR}/canvas_files_support.h
  LIBS ql_editor ql_plugin_test_support Qt6::Widgets
  TIMEOUT 240)
add_dependencies(test_canvas_files canvas_files_writer)
target_compile_definitions(test_canvas_files PRIVATE
  QL_CANVAS_FILES_WRITER="$<TARGET_FILE:canvas_files_writer>")
