# Imported targets for the static libraries that tools/bootstrap builds.
function(pelmora_import name file)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    IMPORTED_LOCATION "${PELMORA_DEPS}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${PELMORA_DEPS}/include")
endfunction()

pelmora_import(dep_zlib libz.a)
pelmora_import(dep_png libpng16.a)
set_target_properties(dep_png PROPERTIES INTERFACE_LINK_LIBRARIES dep_zlib)
pelmora_import(dep_jpeg libjpeg.a)
pelmora_import(dep_gif libgif.a)
pelmora_import(dep_deflate libdeflate.a)
pelmora_import(dep_gtest libgtest.a)
pelmora_import(dep_gtest_main libgtest_main.a)
set_target_properties(dep_gtest_main PROPERTIES INTERFACE_LINK_LIBRARIES dep_gtest)
pelmora_import(dep_webp libwebp.a)
pelmora_import(dep_webpdemux libwebpdemux.a)
set_target_properties(dep_webpdemux PROPERTIES INTERFACE_LINK_LIBRARIES dep_webp)
pelmora_import(dep_lcms2 liblcms2.a)
pelmora_import(dep_tiff libtiff.a)
set_target_properties(dep_tiff PROPERTIES INTERFACE_LINK_LIBRARIES "dep_jpeg;dep_zlib")

# libheif and libde265 are LGPL: DLLs with an import library each, shipped beside the HEIC
# plug-in under names of their width (libheif-x86.dll, libheif-x64.dll).
if(PELMORA_WIN64)
  set(PELMORA_DLL_WIDTH x64)
else()
  set(PELMORA_DLL_WIDTH x86)
endif()
set(PELMORA_HEIF_DLLS "")
foreach(_lib de265 heif)
  set(_dll "${PELMORA_DEPS}/bin/lib${_lib}-${PELMORA_DLL_WIDTH}.dll")
  if(NOT EXISTS "${_dll}")
    message(FATAL_ERROR "No ${_dll}: run tools/bootstrap")
  endif()
  add_library(dep_${_lib} SHARED IMPORTED GLOBAL)
  set_target_properties(dep_${_lib} PROPERTIES
    IMPORTED_LOCATION "${_dll}"
    IMPORTED_IMPLIB "${PELMORA_DEPS}/lib/lib${_lib}-${PELMORA_DLL_WIDTH}.dll.a"
    INTERFACE_INCLUDE_DIRECTORIES "${PELMORA_DEPS}/include")
  list(APPEND PELMORA_HEIF_DLLS "${_dll}")
endforeach()
