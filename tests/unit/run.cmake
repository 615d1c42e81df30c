pelmora_add_unit_test(run_test
  run/base_folder_test.cpp
  run/command_line_test.cpp
  run/command_plan_test.cpp
  run/failure_log_test.cpp
  run/file_patterns_test.cpp
  run/path_identity_test.cpp
  run/picture_plan_test.cpp
  run/run_order_test.cpp
  run/run_resources_test.cpp
  run/send_to_test.cpp
  run/target_table_test.cpp
  run/metadata_choices_test.cpp
  run/wide_folder.cpp)
target_link_libraries(run_test PRIVATE pelmora_run unit_test_support)

# The order logic once more, built for the host and run without Wine.
add_test(NAME run_order_host
  COMMAND sh "${CMAKE_CURRENT_SOURCE_DIR}/run/host_order_test.sh"
    "${CMAKE_BINARY_DIR}/host/run_order" "${PROJECT_SOURCE_DIR}")
