# tarvel_host_library(<target> <export name>): a shared library of the host
# layer made of the folder's src/*.cxx, exporting only the folder's include/
# (so a header's folder tells its library), aliased and installed as
# Tarvel::<export name>.
function(tarvel_host_library target export_name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cxx)
  add_library(${target} SHARED ${sources})
  add_library(Tarvel::${export_name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${target} PRIVATE tarvel_build_flags)
endfunction()
