# fxhost.exe info on the DLL under wine prints what fxhost info prints for
# the .so on Linux, line for line, apart from the "plugin" line (the path) and
# the "gl" line (the renderer, which may differ); both of those must be there.
include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)

wine_fxhost(win info ${DLL})
if(NOT win_rc EQUAL 0)
  message(FATAL_ERROR "fxhost.exe info failed (${win_rc}):\n${win_err}")
endif()
if(NOT LINUX_LIB)
  set(LINUX_LIB ZunFxPhoneLcd.so)
endif()
execute_process(COMMAND ${LINUX_BUILD}/bin/fxhost info ${LINUX_BUILD}/plugins/${LINUX_LIB}
                RESULT_VARIABLE rc OUTPUT_VARIABLE linux_out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fxhost info on Linux failed (${rc}): ${err}")
endif()

function(comparable text var)
  string(REPLACE "\r\n" "\n" text "${text}")
  foreach(key plugin gl)
    if(NOT text MATCHES "(^|\n)${key} +[^\n]+")
      message(FATAL_ERROR "no '${key}' line in:\n${text}")
    endif()
    string(REGEX REPLACE "(^|\n)${key} +[^\n]+" "\\1${key} -" text "${text}")
  endforeach()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
comparable("${win_out}" win_text)
comparable("${linux_out}" linux_text)
if(NOT win_text STREQUAL linux_text)
  file(WRITE ${WORK}/info_windows.txt "${win_text}")
  file(WRITE ${WORK}/info_linux.txt "${linux_text}")
  message(FATAL_ERROR "fxhost.exe info differs from Linux (see ${WORK}/info_windows.txt and info_linux.txt):\n"
                      "${win_text}\n---- Linux:\n${linux_text}")
endif()
string(REGEX MATCH "\ngl +[^\r\n]+" gl "${win_out}")
string(STRIP "${gl}" gl)
message(STATUS "same information as on Linux; under wine: ${gl}")
