# Installs the shared libraries with their headers (include/qvnsuite/<folder>/), a CMake
# package (find_package(qvnsuite [COMPONENTS screen]), targets qvnsuite::qvnsuite and
# qvnsuite::qvnscreen) and a pkg-config file for each library.
include(CMakePackageConfigHelpers)

set(QVN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvnsuite)

install(TARGETS qvnsuite EXPORT qvnsuiteTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(_folder runtime foundation session protocols printing transfer access screen)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${_folder}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qvnsuite/${_folder}
          FILES_MATCHING PATTERN "*.h" PATTERN "forms" EXCLUDE)
endforeach()
install(EXPORT qvnsuiteTargets NAMESPACE qvnsuite:: DESTINATION ${QVN_CMAKE_DIR})
# The visual layer has its own export set, so users of the engine alone never need Qt Widgets.
install(TARGETS qvnscreen EXPORT qvnscreenTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT qvnscreenTargets NAMESPACE qvnsuite:: DESTINATION ${QVN_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qvnsuiteConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qvnsuiteConfig.cmake INSTALL_DESTINATION ${QVN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qvnsuiteConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qvnsuiteConfig.cmake ${PROJECT_BINARY_DIR}/qvnsuiteConfigVersion.cmake
        DESTINATION ${QVN_CMAKE_DIR})

# The prefix is found relative to the .pc file, so an installed tree can be moved.
file(RELATIVE_PATH QVN_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
foreach(_pc qvnsuite qvnscreen)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${_pc}.pc.in ${PROJECT_BINARY_DIR}/${_pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${_pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
