# Shared build settings and helpers.

set(QVN_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)

# The fuzz build is instrumented as the sanitizer build is, so one build serves both.
# QVN_SANITIZER_FLAGS also goes to the users of an installed instrumented library.
set(QVN_SANITIZER_FLAGS)
if(QVN_SANITIZE OR QVN_FUZZ)
  set(QVN_SANITIZER_FLAGS -fsanitize=address,undefined)
  add_compile_options(${QVN_SANITIZER_FLAGS} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()
if(QVN_TSAN)
  set(QVN_SANITIZER_FLAGS -fsanitize=thread)
  add_compile_options(${QVN_SANITIZER_FLAGS} -fno-omit-frame-pointer)
endif()
add_link_options(${QVN_SANITIZER_FLAGS})
if(QVN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# With QVN_PCH, a target compiles the Qt headers most sources include once (and the
# GoogleTest header for tests): most of a cold build's time goes into parsing them.
# WIDGETS adds the widget headers; GTEST the test header.
function(qvn_precompile target)
  if(NOT QVN_PCH)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 _pch "WIDGETS;GTEST" "" "")
  set(_headers <QByteArray> <QString> <QStringList> <QList> <QVariant> <QObject> <QDateTime> <QFile> <QDir>
      <QFileInfo> <QTimer> <QPointer> <QCoreApplication> <QRegularExpression>)
  if(_pch_WIDGETS)
    list(APPEND _headers <QApplication> <QWidget> <QDialog> <QLabel> <QLineEdit> <QPushButton> <QComboBox>
         <QCheckBox> <QSpinBox> <QGroupBox> <QBoxLayout> <QTreeWidget> <QMessageBox> <QPainter>)
  endif()
  if(_pch_GTEST)
    list(APPEND _headers <QTemporaryDir> <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${_headers})
endfunction()

# One static library per subsystem folder; sources are every .cpp in it. The
# units named after FORMS are the folder's forms: they build into
# qvn_<folder>_forms (Qt Widgets) on top of the folder's library.
function(qvn_add_folder folder)
  cmake_parse_arguments(PARSE_ARGV 1 _qvn "" "" "FORMS")
  set(ARGN ${_qvn_UNPARSED_ARGUMENTS})
  file(GLOB _src CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  set(_forms)
  foreach(_unit ${_qvn_FORMS})
    list(APPEND _forms ${PROJECT_SOURCE_DIR}/${folder}/${_unit}.cpp ${PROJECT_SOURCE_DIR}/${folder}/${_unit}.h)
  endforeach()
  if(_forms)
    list(REMOVE_ITEM _src ${_forms})
  endif()
  set(_cpp ${_src})
  list(FILTER _cpp INCLUDE REGEX "\\.cpp$")
  if(NOT _cpp)
    # A folder with no sources yet still takes part in the dependency chain.
    add_library(qvn_${folder} INTERFACE)
    target_include_directories(qvn_${folder} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(qvn_${folder} INTERFACE ${ARGN})
    return()
  endif()
  add_library(qvn_${folder} STATIC ${_src})
  target_include_directories(qvn_${folder} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(qvn_${folder} PRIVATE ${QVN_WARNINGS})
  target_link_libraries(qvn_${folder} PUBLIC ${ARGN})
  if("Qt6::Widgets" IN_LIST ARGN)
    qvn_precompile(qvn_${folder} WIDGETS)
  else()
    qvn_precompile(qvn_${folder})
  endif()
  if(_forms)
    add_library(qvn_${folder}_forms STATIC ${_forms})
    target_compile_options(qvn_${folder}_forms PRIVATE ${QVN_WARNINGS})
    target_link_libraries(qvn_${folder}_forms PUBLIC qvn_${folder} Qt6::Widgets)
    qvn_precompile(qvn_${folder}_forms WIDGETS)
  endif()
endfunction()

# One GoogleTest executable per test folder: unit tests (*_test.cpp) and,
# separately labelled, tests against real peers (*_interop_test.cpp).
function(qvn_add_tests folder)
  # gtest_discover_tests flattens list values of its PROPERTIES, so every
  # property below holds a single value (hence one label for interop tests).
  set(_env "QT_QPA_PLATFORM=offscreen")
  set(_tsan)
  if(QVN_TSAN)
    # The project's suppressions: false reports from Qt's uninstrumented event queue.
    # Memory that Qt, glib or OpenSSL touch inside their own code is ordered by their
    # own atomics and futexes, which ThreadSanitizer cannot see: it checks only what
    # instrumented code does. Tests that start a peer program fork from a threaded
    # process. A property of its own, since ENVIRONMENT holds the one value above.
    set(_tsan ENVIRONMENT_MODIFICATION
        "TSAN_OPTIONS=set:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:second_deadlock_stack=1:ignore_noninstrumented_modules=1:die_after_fork=0")
  endif()
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(_unit ${_all})
  list(FILTER _unit EXCLUDE REGEX "_interop_test\\.cpp$")
  set(_interop ${_all})
  list(FILTER _interop INCLUDE REGEX "_interop_test\\.cpp$")
  set(_pch GTEST)
  if(ARGN MATCHES "_forms|Qt6::Test")
    list(APPEND _pch WIDGETS)
  endif()
  if(_unit)
    add_executable(test_${folder} ${_unit})
    target_link_libraries(test_${folder} PRIVATE ${ARGN} qvn_testsupport GTest::gtest GTest::gtest_main)
    target_compile_options(test_${folder} PRIVATE ${QVN_WARNINGS})
    qvn_precompile(test_${folder} ${_pch})
    gtest_discover_tests(test_${folder} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      PROPERTIES LABELS ${folder} TIMEOUT 300
      ENVIRONMENT "${_env}" ${_tsan})
  endif()
  if(_interop)
    add_executable(test_${folder}_interop ${_interop})
    target_link_libraries(test_${folder}_interop PRIVATE ${ARGN} qvn_testsupport GTest::gtest GTest::gtest_main)
    target_compile_options(test_${folder}_interop PRIVATE ${QVN_WARNINGS})
    qvn_precompile(test_${folder}_interop ${_pch})
    gtest_discover_tests(test_${folder}_interop DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      PROPERTIES LABELS interop TIMEOUT 300
      ENVIRONMENT "${_env}" ${_tsan})
  endif()
endfunction()

# A shared library that users link: the ARCHIVES (static folder libraries) whole, on top
# of the LINK libraries, which its users link too. Installed, it finds the libraries
# beside it from its own place, so an installed tree can move.
function(qvn_add_shared_library name)
  cmake_parse_arguments(PARSE_ARGV 1 _lib "" "" "ARCHIVES;LINK")
  # Written only when it changes, so a new configure does not relink everything that links it.
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/${name}_anchor.cpp CONTENT "// the sum of its folder libraries\n")
  add_library(${name} SHARED ${PROJECT_BINARY_DIR}/${name}_anchor.cpp)
  add_library(qvnsuite::${name} ALIAS ${name})
  set(_files)
  foreach(_a ${_lib_ARCHIVES})
    list(APPEND _files $<TARGET_FILE:${_a}>)
  endforeach()
  add_dependencies(${name} ${_lib_ARCHIVES})
  target_link_libraries(${name} PRIVATE -Wl,--whole-archive ${_files} -Wl,--no-whole-archive)
  target_link_libraries(${name} PUBLIC ${_lib_LINK})
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
endfunction()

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
