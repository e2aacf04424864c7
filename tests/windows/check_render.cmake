# fxhost.exe render under wine equals fxhost render on Linux within 2/255 on
# at least 99.9 % of the pixels: the built-in test card (padded, with
# settings) and a photograph (PNG, so that both sides decode the same
# pixels). The sheet command writes its picture too.
include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)

set(cases
  "card|--pad|--param|Screen=Amber|--param|Dither=1|--frames|3"
  "astronaut|--in|${LINUX_BUILD}/testdata/astronaut.png|--frames|30"
  "coffee|--in|${LINUX_BUILD}/testdata/coffee.png|--size|800x450|--param|Invert=1|--param|Mix=0.6|--frames|10")
foreach(c ${cases})
  string(REPLACE "|" ";" args "${c}")
  list(POP_FRONT args name)
  set(win_png ${WORK}/render_${name}_windows.png)
  set(linux_png ${WORK}/render_${name}_linux.png)
  file(REMOVE ${win_png} ${linux_png})
  wine_fxhost(win render ${DLL} --out ${win_png} ${args})
  if(NOT win_rc EQUAL 0 OR NOT EXISTS ${win_png})
    message(FATAL_ERROR "fxhost.exe render ${name} failed (${win_rc}), nothing was rendered:\n${win_err}")
  endif()
  execute_process(COMMAND ${LINUX_BUILD}/bin/fxhost render ${LINUX_BUILD}/plugins/ZunFxPhoneLcd.so
                          --out ${linux_png} ${args} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "fxhost render ${name} on Linux failed (${rc}): ${err}")
  endif()
  execute_process(COMMAND ${LINUX_BUILD}/bin/picture_diff ${win_png} ${linux_png} 2 0.999
                  RESULT_VARIABLE rc OUTPUT_VARIABLE diff ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: the Windows render differs from Linux: ${diff}${err}")
  endif()
  message(STATUS "${name}: ${diff}")
endforeach()

set(sheet ${WORK}/sheet_windows.png)
file(REMOVE ${sheet})
wine_fxhost(win sheet ${DLL} --out ${sheet} --vary Screen=0,1,2 --size 160x90)
if(NOT win_rc EQUAL 0 OR NOT EXISTS ${sheet} OR win_err MATCHES "labels left out")
  message(FATAL_ERROR "fxhost.exe sheet failed (${win_rc}):\n${win_err}")
endif()
