# Installs what programs link and include: the shared libraries with their public headers
# (include/qvnsuite/<folder>/), a CMake package (find_package(qvnsuite [COMPONENTS screen
# forms design])) and a pkg-config file for each library.
#   qvnsuite  (qvnsuite::qvnsuite)  the engine, QtCore only
#   qvnscreen (qvnsuite::qvnscreen) component screen: the screen control, emulator and their dialogs
#   qvnforms  (qvnsuite::qvnforms)  component forms: the session's, file transfer's, printer's and
#                                   XML virtual session's forms
#   qvndesign (qvnsuite::qvndesign) component design: the connection dialog and the trace viewer
include(CMakePackageConfigHelpers)

set(QVN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvnsuite)

# An instrumented library needs the sanitizer runtime in every program that loads it, and
# clang links that runtime into programs only: its users get the flags it was built with.
target_compile_options(qvnsuite INTERFACE $<INSTALL_INTERFACE:${QVN_SANITIZER_FLAGS}>)
target_link_options(qvnsuite INTERFACE $<INSTALL_INTERFACE:${QVN_SANITIZER_FLAGS}>)
list(JOIN QVN_SANITIZER_FLAGS " " QVN_PC_SANITIZER_FLAGS)

# The headers only the library's own sources include stay out of the install: the
# transport's and the screen's inner parts (reader threads, Telnet parser, send queue,
# trace images), the logs, the plugin's units. A header that
# an installed header includes is installed too (program.InstallAndConsume checks it);
# a header whose name ends in "_p.h" is always private.
set(QVN_PRIVATE_HEADERS
  runtime/Dispatcher.h runtime/IniFile.h runtime/ModulePath.h runtime/ReaderPool.h runtime/TcpListener.h
  runtime/Version.h
  foundation/RegExpr.h
  session/uQvnAidKeys.h session/uQvnFieldViews.h session/uQvnKeyboardLock.h session/uQvnSendQueue.h
  session/uQvnSessionClock.h session/uQvnSessionLogs.h session/uQvnTelnetParser.h session/uQvnTraceServer.h
  session/forms/EmbeddedForm.h
  protocols/uQvn3270Image.h protocols/uQvn5250Settings.h printing/PrinterSessionSettings.h transfer/CutCodec.h transfer/IndFileForms.h
  screen/ScreenFonts.h screen/SessionLink.h
  design/DesignerPlugin.h design/DesignerPluginExtensions.h design/DesignerPluginTile.h design/uQvnEditors.h
  design/uQvnRegister.h)
set(QVN_PUBLIC_HEADERS)
foreach(_folder runtime foundation session protocols printing transfer access screen design)
  file(GLOB_RECURSE _headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${_folder}/*.h)
  foreach(_h ${_headers})
    if(_h IN_LIST QVN_PRIVATE_HEADERS OR _h MATCHES "_p\\.h$")
      continue()
    endif()
    get_filename_component(_dir ${_h} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${_h} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qvnsuite/${_dir}
            COMPONENT headers)
    list(APPEND QVN_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/${_h})
  endforeach()
endforeach()

# One export set per library, so users of the engine alone never need Qt Widgets.
foreach(_lib qvnsuite qvnscreen qvnforms qvndesign)
  install(TARGETS ${_lib} EXPORT ${_lib}Targets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(EXPORT ${_lib}Targets NAMESPACE qvnsuite:: DESTINATION ${QVN_CMAKE_DIR})
endforeach()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qvnsuiteConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qvnsuiteConfig.cmake INSTALL_DESTINATION ${QVN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qvnsuiteConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qvnsuiteConfig.cmake ${PROJECT_BINARY_DIR}/qvnsuiteConfigVersion.cmake
        DESTINATION ${QVN_CMAKE_DIR})

# The prefix is found relative to the .pc file, so an installed tree can be moved.
file(RELATIVE_PATH QVN_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
foreach(_pc qvnsuite qvnscreen qvnforms qvndesign)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${_pc}.pc.in ${PROJECT_BINARY_DIR}/${_pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${_pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
