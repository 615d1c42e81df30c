pelmora_add_unit_test(writers_test writers/bmp_writer_test.cpp writers/output_failure_test.cpp
  writers/png_encoding_test.cpp writers/png_image_data_test.cpp writers/test_pictures.cpp)
target_link_libraries(writers_test PRIVATE pelmora_writers unit_test_support)
add_dependencies(writers_test unfinished_write)

# Begins a write and waits to be killed: the temporary file must go with it.
add_executable(unfinished_write writers/unfinished_write.cpp)
pelmora_defaults(unfinished_write)
pelmora_link_defaults(unfinished_write)
target_link_libraries(unfinished_write PRIVATE pelmora_writers shell32)

# Writes pictures given as header and pixel files with each writer; the host checks the
# files with its own decoders.
add_executable(write_picture writers/write_picture.cpp)
pelmora_defaults(write_picture)
pelmora_link_defaults(write_picture)
target_link_libraries(write_picture PRIVATE pelmora_writers)

add_test(NAME writers_decoded
  COMMAND ${PELMORA_HOST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/writers/check_decoded.py
    $<TARGET_FILE:write_picture> ${CMAKE_SOURCE_DIR}/tools/wine-run)
# The same with metadata: every block embedded, read back by exiftool and PIL; sRGB colours
# against LittleCMS through PIL.
add_test(NAME writers_metadata
  COMMAND ${PELMORA_HOST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/writers/check_metadata.py
    $<TARGET_FILE:write_picture> ${CMAKE_SOURCE_DIR}/tools/wine-run)
add_test(NAME writers_full_disk
  COMMAND ${PELMORA_HOST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/writers/check_full_disk.py
    $<TARGET_FILE:write_picture> ${CMAKE_SOURCE_DIR}/tools/wine-run)
# Not root (no tmpfs mount): skipped.
set_tests_properties(writers_full_disk PROPERTIES SKIP_RETURN_CODE 77)
set_tests_properties(writers_decoded writers_metadata writers_full_disk PROPERTIES
  ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
