# The host under a flood of whole-canvas fills and clears from one
# participant while another draws, its co-op editor open and its co-op
# source rendered; coop_flood_peer runs the participants.
add_executable(coop_flood_peer ${CMAKE_CURRENT_LIST_DIR}/coop_flood_peer.cpp)
target_link_libraries(coop_flood_peer PRIVATE ql_coop Qt6::Gui Qt6::Network)
ql_add_bench(bench_coop_flood
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_coop_flood.cpp
  LIBS ql_editor ql_host)
add_dependencies(bench_coop_flood coop_flood_peer)
target_compile_definitions(bench_coop_flood PRIVATE QL_FLOOD_PEER_EXE="$<TARGET_FILE:coop_flood_peer>")
