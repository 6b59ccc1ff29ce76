# The update checker against a real HTTPS server on 127.0.0.1 (Python's ssl
# module, with a certificate the test makes with the openssl command).
ql_add_test(test_update_checker
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_update_checker.cpp
  LIBS ql_dock)
target_compile_definitions(test_update_checker PRIVATE
  QL_UPDATE_SERVER="${CMAKE_CURRENT_LIST_DIR}/update_server.py")
