pelmora_add_unit_test(plugin_test
  plugin/picture_check_test.cpp
  plugin/metadata_block_check_test.cpp
  plugin/picture_budget_test.cpp
  plugin/plugin_folder_test.cpp
  plugin/read_plugin_folder_test.cpp
  plugin/decode_test.cpp
  plugin/plugin_unload_test.cpp
  plugin/plugin_set_test.cpp
  plugin/unicode_names_test.cpp
  plugin/plugin_usability_test.cpp
  plugin/test_folder.cpp)
target_link_libraries(plugin_test PRIVATE pelmora_plugin unit_test_support)
add_dependencies(plugin_test pelmora_test_plugins ifbmp ifgif ifjpeg ifpng ifheif)

pelmora_add_unit_test(plugin_host_test
  plugin/plugin_host_test.cpp
  plugin/copy_pieces_test.cpp
  plugin/test_folder.cpp)
target_link_libraries(plugin_host_test PRIVATE pelmora_plugin unit_test_support)
add_dependencies(plugin_host_test pelmora_test_plugins pelmora_host)
