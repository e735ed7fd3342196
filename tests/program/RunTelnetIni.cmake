# Runs the Telnet.ini program beside a fresh copy of the shared library, once per log
# level, and checks the global log the library writes there.
#   cmake -DLIBRARY=... -DPROGRAM=... -DWORK=... -P RunTelnetIni.cmake

cmake_policy(VERSION 3.25)

# Level, then whether a log file is written, a line it must hold, a line it must not.
set(cases
  "0|NO||"
  "2|YES|InactivityTimeout|TQvnTelnet.Connect"
  "4|YES|TQvnTelnet.Connect|")

get_filename_component(program_name ${PROGRAM} NAME)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 level)
  list(GET fields 1 expect_log)
  list(GET fields 2 present)
  list(GET fields 3 absent)

  set(dir ${WORK}/level${level})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(COPY ${LIBRARY} ${PROGRAM} DESTINATION ${dir})
  # The section is named after the library file: libqvnsuite.so -> qvnsuite.
  file(WRITE ${dir}/Telnet.ini "[qvnsuite]\nLogLevel=${level}\nLogDir=${dir}/\n")

  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${dir} ${dir}/${program_name}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "LogLevel=${level}: the program failed (${rc}):\n${out}\n${err}")
  endif()
  string(STRIP "${out}" out)
  if(NOT out STREQUAL "${dir}/")
    message(FATAL_ERROR "LogLevel=${level}: the library was loaded from '${out}', not from ${dir}")
  endif()

  file(GLOB logs ${dir}/qvnsuite_*.LOG)
  if(expect_log AND NOT logs)
    message(FATAL_ERROR "LogLevel=${level}: no global log in ${dir}")
  elseif(NOT expect_log AND logs)
    message(FATAL_ERROR "LogLevel=${level}: a global log was written: ${logs}")
  endif()
  if(logs)
    set(text "")
    foreach(log IN LISTS logs)
      file(READ ${log} part)
      string(APPEND text "${part}")
    endforeach()
    if(present AND NOT text MATCHES "${present}")
      message(FATAL_ERROR "LogLevel=${level}: the log lacks '${present}':\n${text}")
    endif()
    if(absent AND text MATCHES "${absent}")
      message(FATAL_ERROR "LogLevel=${level}: the log holds '${absent}' above its level:\n${text}")
    endif()
  endif()
  message(STATUS "LogLevel=${level}: as configured")
endforeach()
