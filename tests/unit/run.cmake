pelmora_add_unit_test(run_test
  run/base_folder_test.cpp
  run/command_line_test.cpp
  run/messages_test.cpp
  run/run_order_test.cpp
  run/run_resources_test.cpp
  run/target_table_test.cpp)
target_link_libraries(run_test PRIVATE pelmora_run)
