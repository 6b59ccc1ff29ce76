# The editor's small widgets: long-press button, icons, colour picker, layer panel.
foreach(unit long_press_button editor_icons color_picker layer_panel)
  ql_add_test(test_${unit} SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_${unit}.cpp LIBS ql_editor)
endforeach()
# Pictures for a look by eye, not a test: shots_editor_widgets <folder>.
add_executable(shots_editor_widgets ${CMAKE_CURRENT_LIST_DIR}/shots_editor_widgets.cpp)
target_link_libraries(shots_editor_widgets PRIVATE ql_editor)
