# Helpers shared by the unit-test suites: a temporary folder and a DIB header builder.
add_library(unit_test_support STATIC support/temp_folder.cpp)
target_include_directories(unit_test_support PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
pelmora_defaults(unit_test_support)
target_link_libraries(unit_test_support PUBLIC dep_gtest PRIVATE pelmora_common)
