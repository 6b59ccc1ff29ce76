# The shared co-op canvas and the co-op OBS source (on the real libobs).
ql_add_test(test_coop_canvas SOURCES test_coop_canvas.cpp test_coop_canvas_support.h LIBS ql_coop)
ql_add_test(test_coop_source SOURCES test_coop_source.cpp test_coop_canvas_support.h LIBS ql_coop ql_host)
ql_add_test(test_stroke_limits SOURCES test_stroke_limits.cpp LIBS ql_coop)
