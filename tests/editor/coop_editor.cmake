# The co-op mode of the editor window, with real sessions on 127.0.0.1 and
# the real libobs through host/.
ql_add_test(test_coop_editor SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_coop_editor.cpp
            LIBS ql_coop_test_support ql_plugin_test_support ql_editor TIMEOUT 120)
