# What the shipped files carry beyond their code: a version resource in pelmora.exe and in
# every shipped plug-in, the application manifest in pelmora.exe, and build settings that
# keep two builds of one commit byte-identical. Included at the end of the top-level
# CMakeLists, when every target and PELMORA_SHIPPED_PLUGINS are known.

enable_language(RC)

set(PELMORA_RESOURCES "${PROJECT_SOURCE_DIR}/resources")
set(PELMORA_RELEASE_DIR "${CMAKE_BINARY_DIR}/release")

# Four version numbers for the resources (1.0.0 gives 1,0,0,0); missing parts count as 0.
set(_numbers "")
foreach(_part MAJOR MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${_part}}" STREQUAL "")
    list(APPEND _numbers 0)
  else()
    list(APPEND _numbers ${PROJECT_VERSION_${_part}})
  endif()
endforeach()
set(RC_VERSION "${PROJECT_VERSION}")
# The manifest names the program's processor architecture (and that of the common
# controls it asks for).
if(PELMORA_WIN64)
  set(RC_PROCESSOR_ARCHITECTURE amd64)
else()
  set(RC_PROCESSOR_ARCHITECTURE x86)
endif()
list(JOIN _numbers "," RC_VERSION_COMMAS)
list(JOIN _numbers "." RC_VERSION_DOTS)

# The file name a target's binary gets (pelmora.exe, ifpng.spi), without generator
# expressions, so that it can go into the configured resource script.
function(_pelmora_release_file_name target out)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(${out} "${name}${CMAKE_EXECUTABLE_SUFFIX}" PARENT_SCOPE)
    return()
  endif()
  get_target_property(prefix ${target} PREFIX)
  if(prefix STREQUAL "prefix-NOTFOUND")
    set(prefix "${CMAKE_SHARED_LIBRARY_PREFIX}")
  endif()
  get_target_property(suffix ${target} SUFFIX)
  if(NOT suffix)
    set(suffix "${CMAKE_SHARED_LIBRARY_SUFFIX}")
  endif()
  set(${out} "${prefix}${name}${suffix}" PARENT_SCOPE)
endfunction()

# The in-project static libraries a target links, followed through their own links.
function(_pelmora_release_libraries target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    get_target_property(links ${current} LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(lib ${links})
      if(TARGET ${lib} AND NOT lib IN_LIST seen)
        get_target_property(imported ${lib} IMPORTED)
        get_target_property(type ${lib} TYPE)
        if(NOT imported AND type STREQUAL "STATIC_LIBRARY")
          list(APPEND seen ${lib})
          list(APPEND queue ${lib})
        endif()
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Settings for every shipped binary and what it is built from: no absolute source or build
# paths in the code (__FILE__ in asserts), and no symbol table, which would name the sources.
# The link time stamp is already left out by pelmora_link_defaults.
function(_pelmora_release_reproducible target)
  _pelmora_release_libraries(${target} libraries)
  foreach(t ${target} ${libraries})
    target_compile_options(${t} PRIVATE
      $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>
      $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=>)
  endforeach()
  target_link_options(${target} PRIVATE -s)
endfunction()

# Adds the version resource (and, for pelmora.exe, the manifest) to one target.
#   _pelmora_release_resources(target description file_type [manifest])
function(_pelmora_release_resources target description file_type)
  _pelmora_release_file_name(${target} RC_FILE_NAME)
  set(RC_INTERNAL_NAME "${target}")
  string(REPLACE "\"" "\"\"" RC_DESCRIPTION "${description}")
  set(RC_FILE_TYPE ${file_type})
  set(RC_EXTRA "")
  set(depends "")
  if(ARGC GREATER 3)
    set(manifest "${PELMORA_RELEASE_DIR}/${target}.manifest")
    configure_file("${PELMORA_RESOURCES}/${ARGV3}" "${manifest}" @ONLY)
    # 1 = CREATEPROCESS_MANIFEST_RESOURCE_ID, 24 = RT_MANIFEST.
    set(RC_EXTRA "1 24 \"${manifest}\"")
    set(depends "${manifest}")
  endif()
  set(rc "${PELMORA_RELEASE_DIR}/${target}_version.rc")
  configure_file("${PELMORA_RESOURCES}/version.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  set_source_files_properties("${rc}" TARGET_DIRECTORY ${target} PROPERTIES
    GENERATED TRUE COMPILE_OPTIONS "-c;65001" OBJECT_DEPENDS "${depends}")
  _pelmora_release_reproducible(${target})
  set_property(TARGET ${target} PROPERTY PELMORA_RELEASE_DESCRIPTION "${description}")
  set_property(GLOBAL APPEND PROPERTY PELMORA_RELEASE_TARGETS ${target})
endfunction()

if(TARGET pelmora)
  _pelmora_release_resources(pelmora "ぺるもら 画像一括変換" VFT_APP pelmora.manifest.in)
endif()
if(TARGET pelmora_host AND PELMORA_WIN64)
  _pelmora_release_resources(pelmora_host "ぺるもら 64 ビット プラグイン実行用の補助プログラム"
    VFT_APP)
elseif(TARGET pelmora_host)
  _pelmora_release_resources(pelmora_host "ぺるもら プラグイン実行用の補助プログラム" VFT_APP)
endif()

get_property(_shipped GLOBAL PROPERTY PELMORA_SHIPPED_PLUGINS)
foreach(_plugin ${_shipped})
  if(TARGET ${_plugin})
    get_target_property(_description ${_plugin} PELMORA_DESCRIPTION)
    _pelmora_release_resources(${_plugin} "${_description}" VFT_DLL)
  endif()
endforeach()

# One target that builds every shipped binary, and a list of them for tools/make-dist and
# the release tests: a "version" line, a "machine" line (i686 or x64: what every binary of
# this build is made for), then per file its kind (exe, helper or plugin), path and
# description, separated by tabs. The plug-in host ships beside the program as kind helper;
# the DLLs of other projects that a plug-in imports ship beside the plug-ins as kind
# library, with their file name as description.
get_property(_release_targets GLOBAL PROPERTY PELMORA_RELEASE_TARGETS)
if(PELMORA_WIN64)
  set(_machine x64)
else()
  set(_machine i686)
endif()
set(_list "version\t${PROJECT_VERSION}\nmachine\t${_machine}\n")
foreach(_target ${_release_targets})
  get_target_property(_description ${_target} PELMORA_RELEASE_DESCRIPTION)
  if(_target STREQUAL "pelmora")
    string(APPEND _list "exe\t$<TARGET_FILE:${_target}>\t${_description}\n")
  elseif(_target STREQUAL "pelmora_host")
    string(APPEND _list "helper\t$<TARGET_FILE:${_target}>\t${_description}\n")
  else()
    string(APPEND _list "plugin\t$<TARGET_FILE:${_target}>\t${_description}\n")
  endif()
endforeach()
get_property(_libraries GLOBAL PROPERTY PELMORA_SHIPPED_LIBRARIES)
foreach(_library ${_libraries})
  get_filename_component(_name "${_library}" NAME)
  string(APPEND _list "library\t${_library}\t${_name}\n")
endforeach()
file(GENERATE OUTPUT "${PELMORA_RELEASE_DIR}/files.txt" CONTENT "${_list}")
add_custom_target(release_binaries)
if(_release_targets)
  add_dependencies(release_binaries ${_release_targets})
endif()
