# Installation: the host libraries as the package "Tarvel" (targets
# Tarvel::Util, Tarvel::Iface, Tarvel::Gen for find_package(Tarvel)), the
# plugins beside them where the plugin manager finds them, the public headers,
# the app and the Jsonnet library.
include(CMakePackageConfigHelpers)

set(TARVEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tarvel)

install(TARGETS TarvelUtil TarvelIface TarvelGen EXPORT TarvelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(dir host/util/include host/iface/include host/gen/include)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endforeach()

if(TARGET TarvelDuvIdoriv)
  install(TARGETS TarvelDuvIdoriv LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/inc/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  # Kokkos' shared libraries (file and SONAME link) beside the plugin, which
  # finds them through $ORIGIN: the prefix outlives the Kokkos it was built with.
  get_target_property(kokkos_parts Kokkos::kokkos INTERFACE_LINK_LIBRARIES)
  foreach(part IN LISTS kokkos_parts)
    if(TARGET ${part})
      get_target_property(type ${part} TYPE)
      if(type STREQUAL SHARED_LIBRARY)
        install(FILES $<TARGET_FILE:${part}> $<TARGET_SONAME_FILE:${part}> DESTINATION ${CMAKE_INSTALL_LIBDIR})
      endif()
    endif()
  endforeach()
endif()
if(TARGET tarvel)
  install(TARGETS TarvelApps tarvel tarvel-merge
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/cfg/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvel/cfg)
endif()

# The Python package in the prefix's site folder, its plugin beside the others.
if(TARGET _tarvel)
  install(TARGETS TarvelPython LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(TARGETS _tarvel LIBRARY DESTINATION ${TARVEL_PYTHON_INSTALL_DIR}/tarvel)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/tarvel/ DESTINATION ${TARVEL_PYTHON_INSTALL_DIR}/tarvel
    FILES_MATCHING PATTERN "*.py")
endif()

install(EXPORT TarvelTargets NAMESPACE Tarvel:: DESTINATION ${TARVEL_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TarvelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TarvelConfig.cmake INSTALL_DESTINATION ${TARVEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TarvelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TarvelConfig.cmake ${PROJECT_BINARY_DIR}/TarvelConfigVersion.cmake
  DESTINATION ${TARVEL_CMAKE_DIR})
