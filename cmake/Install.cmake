# Installs the shared libraries with their headers (include/qvnsuite/<folder>/), a CMake
# package (find_package(qvnsuite [COMPONENTS screen]), targets qvnsuite::qvnsuite and
# qvnsuite::qvnscreen) and a pkg-config file for each library.
include(CMakePackageConfigHelpers)

set(QVN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvnsuite)

# An instrumented library needs the sanitizer runtime in every program that loads it, and
# clang links that runtime into programs only: its users get the flags it was built with.
target_compile_options(qvnsuite INTERFACE $<INSTALL_INTERFACE:${QVN_SANITIZER_FLAGS}>)
target_link_options(qvnsuite INTERFACE $<INSTALL_INTERFACE:${QVN_SANITIZER_FLAGS}>)
list(JOIN QVN_SANITIZER_FLAGS " " QVN_PC_SANITIZER_FLAGS)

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

# The Qt Designer plugin goes into Qt's designer plugin folder (where the form
# editor and QUiLoader look), taken relative to Qt's prefix: installed with
# Qt's prefix it lands in Qt's own folder, with any other it stays inside it.
function(qvn_install_designer_plugin target)
  get_target_property(_qmake Qt6::qmake IMPORTED_LOCATION_RELEASE)
  if(NOT _qmake)
    get_target_property(_qmake Qt6::qmake IMPORTED_LOCATION)
  endif()
  set(_dir "${CMAKE_INSTALL_LIBDIR}/qt6/plugins/designer")
  if(_qmake)
    execute_process(COMMAND ${_qmake} -query QT_INSTALL_PREFIX OUTPUT_VARIABLE _prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${_qmake} -query QT_INSTALL_PLUGINS OUTPUT_VARIABLE _plugins OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(_prefix AND _plugins)
      file(RELATIVE_PATH _rel "${_prefix}" "${_plugins}")
      set(_dir "${_rel}/designer")
    endif()
  endif()
  set(QVN_DESIGNER_PLUGIN_DIR "${_dir}" CACHE PATH "Where the Qt Designer plugin is installed (relative: under the prefix)")
  # The libraries are found from the plugin's own place, so the installed tree can move.
  if(IS_ABSOLUTE "${QVN_DESIGNER_PLUGIN_DIR}")
    set(_rpath "${CMAKE_INSTALL_FULL_LIBDIR}")
  else()
    file(RELATIVE_PATH _up "/${QVN_DESIGNER_PLUGIN_DIR}" "/${CMAKE_INSTALL_LIBDIR}")
    set(_rpath "$ORIGIN/${_up}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${_rpath}")
  install(TARGETS ${target} LIBRARY DESTINATION ${QVN_DESIGNER_PLUGIN_DIR})
endfunction()
