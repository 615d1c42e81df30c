pelmora_add_unit_test(ui_test
  ui/line_fit_test.cpp
  ui/messages_test.cpp
  ui/progress_window_test.cpp)
target_link_libraries(ui_test PRIVATE pelmora_ui unit_test_support)
