# Installs the build into a scratch prefix, checks that every installed header finds the
# headers it includes in the install and compiles on its own (consumer/), and builds programs
# against the installed libraries as a user would, with find_package(qvnsuite) and with
# pkg-config: the README's sample, a program of the screen control (consumer/ScreenSample.cpp)
# and one of the forms and the trace viewer (consumer/FormsSample.cpp, through the README's
# pkg-config commands); the last two run offscreen, finding the libraries as the README says
# (CMake's run path; pkg-config's libdir as run path).
#   cmake -DBUILD=... -DSAMPLE=... -DREADME=... -DWORK=... -DCXX=... -DPKG_CONFIG=... -DPYTHON=...
#         -P InstallAndConsume.cmake

cmake_policy(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# A program of the installed tree runs with no search path of ours; an instrumented
# library's programs keep their leak reports to themselves (Qt's caches outlive main).
function(run_program what program)
  run("${what}" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen
      ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 ${program})
endfunction()

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
run("install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

get_filename_component(here ${CMAKE_SCRIPT_MODE_FILE} DIRECTORY)
run("installed headers" ${PYTHON} ${here}/IncludeCycles.py --installed ${prefix}/include/qvnsuite)

run("configure with find_package" ${CMAKE_COMMAND} -S ${here}/consumer -B ${WORK}/cmake -G Ninja
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} -DSAMPLE=${SAMPLE})
run("build with find_package" ${CMAKE_COMMAND} --build ${WORK}/cmake)
# The installed screen library runs from the installed tree: its fonts are built in.
run_program("run the screen sample" ${WORK}/cmake/screen_sample)
run_program("run the forms sample" ${WORK}/cmake/forms_sample)

file(GLOB_RECURSE pc_files ${prefix}/qvnsuite.pc)
if(NOT pc_files)
  message(FATAL_ERROR "no qvnsuite.pc installed under ${prefix}")
endif()
get_filename_component(pc_dir "${pc_files}" DIRECTORY)

# $(pkg-config --cflags --libs LIB) and -Wl,-rpath,$(pkg-config --variable=libdir LIB), as the README says.
function(pkg_config_build lib source program)
  run("pkg-config ${lib}" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} ${PKG_CONFIG} --cflags --libs ${lib})
  string(STRIP "${out}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run("pkg-config libdir ${lib}" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} ${PKG_CONFIG} --variable=libdir ${lib})
  string(STRIP "${out}" libdir)
  run("build ${program} with pkg-config" ${CXX} -std=c++20 -fPIC ${source} ${flags} -Wl,-rpath,${libdir}
      -o ${WORK}/${program})
endfunction()
pkg_config_build(qvnsuite ${SAMPLE} sample-pc)
pkg_config_build(qvnscreen ${here}/consumer/ScreenSample.cpp screen-sample-pc)
run_program("run the screen sample built with pkg-config" ${WORK}/screen-sample-pc)

# The README's pkg-config build as printed (PREFIX and the compiler put in), on the forms sample as app.cpp.
file(READ ${README} readme)
if(NOT readme MATCHES "```sh\n(export PKG_CONFIG_PATH=PREFIX[^`]*)```")
  message(FATAL_ERROR "README.md has no pkg-config build")
endif()
string(REPLACE "PREFIX" "${prefix}" commands "${CMAKE_MATCH_1}")
string(REGEX REPLACE "(^|\n)g\\+\\+ " "\\1${CXX} " commands "${commands}")
file(WRITE ${WORK}/readme/build.sh "${commands}")
configure_file(${here}/consumer/FormsSample.cpp ${WORK}/readme/app.cpp COPYONLY)
execute_process(COMMAND sh -e build.sh WORKING_DIRECTORY ${WORK}/readme RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 300)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the README's pkg-config build failed (${rc}):\n${commands}\n${err}")
endif()
run_program("run the forms sample built as the README says" ${WORK}/readme/app)
