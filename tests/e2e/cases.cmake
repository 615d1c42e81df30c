# The case tables of pelmora.exe: one ctest entry per table, so that ctest plays them side
# by side (each table also plays its own cases side by side).
#
# Each table's rough seconds while both builds' tests run at once on 15 cores, each table
# in its prefix (the 64-bit build's where they differ): ctest starts the longest first, so
# that no long table is left to start last and hold the run up alone. A table without a
# figure counts as a short one. A run with ctest's own record of earlier runs goes by that
# record instead.
set(e2e_seconds_command_line 50)
set(e2e_seconds_folders 25)
set(e2e_seconds_registry 50)
set(e2e_seconds_conversion 80)
set(e2e_seconds_parallel 50)
set(e2e_seconds_long_jobs 35)
set(e2e_seconds_names 30)
set(e2e_seconds_large 25)
set(e2e_seconds_plugin_crashes 170)
set(e2e_seconds_plugin_kinds 140)
set(e2e_seconds_pictures 30)
set(e2e_seconds_drops 30)
set(e2e_seconds_metadata 60)
foreach(table command_line folders registry conversion parallel long_jobs names large
    plugin_crashes plugin_kinds pictures drops metadata)
  if(NOT DEFINED e2e_seconds_${table})
    set(e2e_seconds_${table} 20)
  endif()
  add_test(NAME e2e_${table}
    COMMAND ${PELMORA_HOST_PYTHON} "${CMAKE_CURRENT_SOURCE_DIR}/test_${table}.py")
  set_tests_properties(e2e_${table} PROPERTIES
    ENVIRONMENT "${PELMORA_E2E_ENV};PELMORA_E2E_TABLE=e2e_${table}" COST ${e2e_seconds_${table}})
endforeach()
