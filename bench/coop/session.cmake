# Relay throughput and stroke latency against a bare framed echo.
ql_add_bench(bench_coop_session
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_coop_session.cpp
  LIBS ql_coop)
# The host under 50 clients' bursts: CPU per relayed stroke, first relay.
ql_add_bench(bench_coop_load
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_coop_load.cpp
  LIBS ql_coop)
