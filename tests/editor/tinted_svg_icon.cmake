ql_add_test(test_tinted_svg_icon SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tinted_svg_icon.cpp LIBS ql_canvas)
