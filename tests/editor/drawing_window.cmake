# The editor window and its tool settings, on the real libobs through host/.
add_library(ql_editor_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DrawingWindowTestSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/DrawingWindowTestSupport.h)
target_link_libraries(ql_editor_test_support PUBLIC ql_editor ql_plugin_test_support GTest::gtest)

ql_add_test(test_editor_geometry SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_editor_geometry.cpp LIBS ql_editor)
ql_add_test(test_drawing_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_drawing_window.cpp
            LIBS ql_editor_test_support)
ql_add_test(test_tool_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_settings.cpp
            LIBS ql_editor_test_support)

# Renders the editor to PNGs for a look (scripts/screenshots runs every shots_* program).
add_executable(shots_drawing_window ${CMAKE_CURRENT_LIST_DIR}/shots_drawing_window.cpp)
target_link_libraries(shots_drawing_window PRIVATE ql_editor_test_support)
set_target_properties(shots_drawing_window PROPERTIES ENABLE_EXPORTS ON)
