# The case tables of pelmora.exe: one ctest entry per table, so that ctest plays them side
# by side (each table also plays its own cases side by side).
foreach(table command_line folders registry conversion parallel long_jobs names large
    plugin_crashes plugin_kinds pictures drops)
  add_test(NAME e2e_${table}
    COMMAND ${PELMORA_HOST_PYTHON} "${CMAKE_CURRENT_SOURCE_DIR}/test_${table}.py")
  set_tests_properties(e2e_${table} PROPERTIES ENVIRONMENT "${PELMORA_E2E_ENV}")
endforeach()
