pelmora_add_unit_test(ui_test
  ui/dialog_texts_test.cpp
  ui/line_fit_test.cpp
  ui/messages_test.cpp
  ui/progress_window_test.cpp)
target_link_libraries(ui_test PRIVATE pelmora_ui unit_test_support)
# Its dialogs run in a prefix of their own (tools/wine-run), apart from the end-to-end cases.
set_tests_properties(ui_test PROPERTIES ENVIRONMENT
  "PELMORA_OWN_PREFIX=ui;PELMORA_TEST_DATA=${CMAKE_SOURCE_DIR}/tests;PELMORA_BUILD=${CMAKE_BINARY_DIR}")

# The dialogs' texts and the progress window once more under code page 1252, as on a
# Windows whose language for non-Unicode programs is not Japanese.
add_test(NAME ui_test_cp1252
  COMMAND ui_test "--gtest_filter=DialogTexts.*:FormatMessageText.*:FailureSummaryText.*:ProgressWindow.*")
set_tests_properties(ui_test_cp1252 PROPERTIES ENVIRONMENT
  "PELMORA_OWN_PREFIX=ui1252;PELMORA_WINE_LOCALE=en_US.UTF-8;PELMORA_EXPECT_ACP=1252;PELMORA_TEST_DATA=${CMAKE_SOURCE_DIR}/tests;PELMORA_BUILD=${CMAKE_BINARY_DIR}")
