# Wire protocol and session tests: real sockets on 127.0.0.1 only.
ql_add_test(test_coop_protocol
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_protocol.cpp ${PROJECT_SOURCE_DIR}/fuzz/FuzzTargets.cpp
  LIBS ql_coop)
target_compile_definitions(test_coop_protocol PRIVATE QL_FUZZ_DIR="${PROJECT_SOURCE_DIR}/fuzz")

ql_add_test(test_stroke_wire SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stroke_wire.cpp LIBS ql_coop)

ql_add_test(test_coop_session
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_session.cpp ${CMAKE_CURRENT_LIST_DIR}/test_session_support.h
  LIBS ql_coop)

# A second process for the tests that kill or freeze a participant.
add_executable(coop_session_peer ${CMAKE_CURRENT_LIST_DIR}/test_session_peer_main.cpp)
target_link_libraries(coop_session_peer PRIVATE ql_coop)

ql_add_test(test_coop_session_process
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_session_process.cpp ${CMAKE_CURRENT_LIST_DIR}/test_session_support.h
  LIBS ql_coop)
add_dependencies(test_coop_session_process coop_session_peer)
target_compile_definitions(test_coop_session_process PRIVATE
  QL_COOP_PEER_EXE="$<TARGET_FILE:coop_session_peer>")

ql_add_test(test_coop_load
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_load.cpp ${CMAKE_CURRENT_LIST_DIR}/test_session_support.h
  LIBS ql_coop
  TIMEOUT 240)
