# Settings every target of ours shares.
set(PELMORA_COMMON_FLAGS -O2 -msse2 -mfpmath=sse)

# Host-side test scripts need PIL: Debian's own python3 (python3-pil), ahead of any other
# interpreter on PATH.
find_program(PELMORA_HOST_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT PELMORA_HOST_PYTHON)
  find_program(PELMORA_HOST_PYTHON NAMES python3 REQUIRED)
endif()

# Our own code: warnings as errors, program texts as CP932 bytes.
function(pelmora_defaults target)
  target_compile_options(${target} PRIVATE ${PELMORA_COMMON_FLAGS}
    -Wall -Wextra -Werror -Wcast-function-type -fexec-charset=CP932)
  target_compile_definitions(${target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX
    _WIN32_WINNT=0x0601 WINVER=0x0601)
endfunction()

# Executables and DLLs: linked statically, no build time stamps in the image.
function(pelmora_link_defaults target)
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++
    -Wl,--no-insert-timestamp)
endfunction()

# Code that goes into a plug-in: no C++ exceptions. With them, the static C++ runtime's
# exception globals come along, and every load of the DLL takes a thread-local storage
# slot that its unload never gives back: a host that loads plug-ins for every image runs
# out of slots after about a thousand loads.
function(pelmora_plugin_code target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

# A plug-in's file name ends in .spi for 32-bit Windows and in .sph for 64-bit Windows (x64).
if(PELMORA_WIN64)
  set(PELMORA_PLUGIN_SUFFIX ".sph")
else()
  set(PELMORA_PLUGIN_SUFFIX ".spi")
endif()

# A plug-in: a DLL named <name>.spi (<name>.sph) with undecorated __stdcall exports from its
# .def file.
function(pelmora_add_plugin target def)
  add_library(${target} SHARED ${ARGN} ${def})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "${PELMORA_PLUGIN_SUFFIX}"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/plugins")
  pelmora_defaults(${target})
  pelmora_plugin_code(${target})
  pelmora_link_defaults(${target})
  target_link_options(${target} PRIVATE -Wl,--kill-at)
endfunction()

# One of our plug-ins carries its file filters (its plugin_filters.h) as the RCDATA
# resource PELMORA_FILTERS, readable without loading it.
function(pelmora_plugin_filters target)
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/plugins/common/plugin_filters.rc")
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()

# The plug-ins we ship (not the test ones) register here for release resources.
function(pelmora_ship_plugin target description)
  set_property(GLOBAL APPEND PROPERTY PELMORA_SHIPPED_PLUGINS ${target})
  set_property(TARGET ${target} PROPERTY PELMORA_DESCRIPTION "${description}")
endfunction()

# A library DLL of another project that a shipped plug-in imports and that ships beside it
# in plugins\ (its path in the build).
function(pelmora_ship_library path)
  set_property(GLOBAL APPEND PROPERTY PELMORA_SHIPPED_LIBRARIES "${path}")
endfunction()

# A GoogleTest suite run under Wine through the launcher.
function(pelmora_add_unit_test target)
  add_executable(${target} ${ARGN})
  pelmora_defaults(${target})
  pelmora_link_defaults(${target})
  target_link_libraries(${target} PRIVATE dep_gtest_main)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES ENVIRONMENT
    "PELMORA_TEST_DATA=${CMAKE_SOURCE_DIR}/tests;PELMORA_BUILD=${CMAKE_BINARY_DIR}")
endfunction()

# Large-address-aware: on 64-bit Windows a 32-bit program gets 4 GB of address space
# instead of 2. The x64 linker has no such option: its images are large-address-aware
# already.
function(pelmora_large_address_aware target)
  if(NOT PELMORA_WIN64)
    target_link_options(${target} PRIVATE -Wl,--large-address-aware)
  endif()
endfunction()
