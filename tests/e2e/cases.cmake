# The case tables of pelmora.exe: one ctest entry per table, so that ctest plays them side
# by side (each table also plays its own cases side by side).
#
# Each table's rough seconds while both builds' tests run at once on 15 cores (the 64-bit
# build's where they differ): ctest starts the longest first, so that no long table is
# left to start last and hold the run up alone. A run with ctest's own record of earlier
# runs goes by that record instead.
set(e2e_seconds_command_line 90)
set(e2e_seconds_folders 75)
set(e2e_seconds_registry 130)
set(e2e_seconds_conversion 190)
set(e2e_seconds_parallel 120)
set(e2e_seconds_long_jobs 90)
set(e2e_seconds_names 75)
set(e2e_seconds_large 65)
set(e2e_seconds_plugin_crashes 300)
set(e2e_seconds_plugin_kinds 280)
set(e2e_seconds_pictures 230)
foreach(table command_line folders registry conversion parallel long_jobs names large
    plugin_crashes plugin_kinds pictures)
  add_test(NAME e2e_${table}
    COMMAND ${PELMORA_HOST_PYTHON} "${CMAKE_CURRENT_SOURCE_DIR}/test_${table}.py")
  set_tests_properties(e2e_${table} PROPERTIES
    ENVIRONMENT "${PELMORA_E2E_ENV};PELMORA_E2E_TABLE=e2e_${table}" COST ${e2e_seconds_${table}})
endforeach()
