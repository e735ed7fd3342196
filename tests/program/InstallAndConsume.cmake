# Installs the build into a scratch prefix and builds the README's sample against the
# installed library twice, as a user would: with find_package(qvnsuite) and with pkg-config,
# and a program of the screen control (consumer/ScreenSample.cpp) the same two ways.
#   cmake -DBUILD=... -DSAMPLE=... -DWORK=... -DCXX=... -DPKG_CONFIG=... -P InstallAndConsume.cmake

cmake_policy(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
run("install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

get_filename_component(here ${CMAKE_SCRIPT_MODE_FILE} DIRECTORY)
run("configure with find_package" ${CMAKE_COMMAND} -S ${here}/consumer -B ${WORK}/cmake -G Ninja
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} -DSAMPLE=${SAMPLE})
run("build with find_package" ${CMAKE_COMMAND} --build ${WORK}/cmake)

file(GLOB_RECURSE pc_files ${prefix}/qvnsuite.pc)
if(NOT pc_files)
  message(FATAL_ERROR "no qvnsuite.pc installed under ${prefix}")
endif()
get_filename_component(pc_dir "${pc_files}" DIRECTORY)
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} ${PKG_CONFIG} --cflags --libs qvnsuite)
string(STRIP "${out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("build with pkg-config" ${CXX} -std=c++20 -fPIC ${SAMPLE} ${flags} -o ${WORK}/sample-pc)

run("pkg-config screen" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} ${PKG_CONFIG} --cflags --libs qvnscreen)
string(STRIP "${out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("build the screen sample with pkg-config" ${CXX} -std=c++20 -fPIC ${here}/consumer/ScreenSample.cpp ${flags}
    -o ${WORK}/screen-sample-pc)
# The installed screen library runs from the installed tree: its fonts are built in.
run("run the screen sample" ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
    ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0
    LD_LIBRARY_PATH=${pc_dir}/.. ${WORK}/cmake/screen_sample)
