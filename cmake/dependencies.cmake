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
