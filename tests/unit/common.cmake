pelmora_add_unit_test(common_test common/dib_test.cpp common/path_text_test.cpp
  common/text_codec_test.cpp common/trace_test.cpp)
target_link_libraries(common_test PRIVATE pelmora_common unit_test_support)
