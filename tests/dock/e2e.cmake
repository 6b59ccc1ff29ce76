# The dock's end-to-end test and the second host process it starts.
add_executable(dock_e2e_restart ${CMAKE_CURRENT_LIST_DIR}/dock_e2e_restart_main.cpp)
target_link_libraries(dock_e2e_restart PRIVATE ql_plugin ql_host Qt6::Gui)
set_target_properties(dock_e2e_restart PROPERTIES ENABLE_EXPORTS ON)
ql_add_test(test_dock_e2e SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dock_e2e.cpp
            LIBS ql_dock ql_dock_test_support TIMEOUT 180)
add_dependencies(test_dock_e2e dock_e2e_restart)
target_compile_definitions(test_dock_e2e PRIVATE QL_DOCK_RESTART_EXE="$<TARGET_FILE:dock_e2e_restart>")
