# The dock: its rules as plain functions, the setup dialog, and the dock on
# the real libobs through host/ (scene traversal, creation, chooser, editors).
add_library(ql_dock_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DockTestSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/DockTestSupport.h)
target_link_libraries(ql_dock_test_support PUBLIC ql_dock ql_plugin_test_support ql_host Qt6::Widgets GTest::gtest)

ql_add_test(test_dock_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dock_rules.cpp LIBS ql_dock)
ql_add_test(test_setup_dialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_setup_dialog.cpp
            LIBS ql_dock ql_dock_test_support)
ql_add_test(test_plugin_dock SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_plugin_dock.cpp
            LIBS ql_dock ql_dock_test_support)

# Not a test: renders the dock's windows to PNGs (scripts/screenshots).
add_executable(shots_dock ${CMAKE_CURRENT_LIST_DIR}/shots_dock.cpp)
target_link_libraries(shots_dock PRIVATE ql_dock ql_host Qt6::Widgets)
set_target_properties(shots_dock PROPERTIES ENABLE_EXPORTS ON)

