# The dock's co-op controls: the button's looks and the dialogs in one
# process, and two participants in two processes on 127.0.0.1 (this test
# hosts, coop_e2e_peer joins) drawing in their co-op editors.
add_library(ql_coop_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CoopTestSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/CoopTestSupport.h)
target_link_libraries(ql_coop_test_support PUBLIC ql_dock ql_host Qt6::Widgets Qt6::Network GTest::gtest)

add_executable(coop_e2e_peer ${CMAKE_CURRENT_LIST_DIR}/coop_e2e_peer_main.cpp)
target_link_libraries(coop_e2e_peer PRIVATE ql_coop_test_support)
set_target_properties(coop_e2e_peer PROPERTIES ENABLE_EXPORTS ON)

ql_add_test(test_coop_e2e SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_coop_e2e.cpp
            LIBS ql_coop_test_support ql_plugin_test_support TIMEOUT 180)
add_dependencies(test_coop_e2e coop_e2e_peer)
target_compile_definitions(test_coop_e2e PRIVATE QL_COOP_PEER_EXE="$<TARGET_FILE:coop_e2e_peer>")

ql_add_test(test_coop_dock SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_coop_dock.cpp
            LIBS ql_coop_test_support ql_plugin_test_support)
# The same cases in one process, one after another: what one case leaves
# queued must not reach the next.
add_test(NAME CoopDockCasesInOneProcess COMMAND test_coop_dock)
set_tests_properties(CoopDockCasesInOneProcess PROPERTIES TIMEOUT 120
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QL_BUILD_DIR=${CMAKE_BINARY_DIR}")

# Not a test: renders the co-op button, dialogs and editor to PNGs.
add_executable(shots_coop ${CMAKE_CURRENT_LIST_DIR}/shots_coop.cpp)
target_link_libraries(shots_coop PRIVATE ql_coop_test_support)
set_target_properties(shots_coop PROPERTIES ENABLE_EXPORTS ON)

# Texts, marks and icons of the editor, the co-op editor and the co-op
# dialogs, measured from their pixels in both looks.
ql_add_test(test_readability SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_readability.cpp
            LIBS ql_coop_test_support ql_plugin_test_support)
