# The Person DLL under wine: a paced render of a photograph in the "Mask" view
# needs its analysis worker to start, run both networks and publish, and its
# mask must then match the Linux library's on the same picture. The worker's
# timing differs between runs, so the match allows the soft mask edge to sit
# a few levels apart.
include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)

set(args --in ${LINUX_BUILD}/testdata/astronaut.png --size 256x256 --param View=Mask
         --realtime --fps 30 --frames 60)
set(win_png ${WORK}/person_mask_windows.png)
set(linux_png ${WORK}/person_mask_linux.png)
file(REMOVE ${win_png} ${linux_png})
wine_fxhost(win render ${DLL} --out ${win_png} ${args})
if(NOT win_rc EQUAL 0 OR NOT EXISTS ${win_png})
  message(FATAL_ERROR "fxhost.exe render of the Person DLL failed (${win_rc}), nothing was rendered:\n${win_err}")
endif()
execute_process(COMMAND ${LINUX_BUILD}/bin/fxhost render ${LINUX_BUILD}/plugins/ZunFxPerson.so --out ${linux_png} ${args}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fxhost render of the Person library on Linux failed (${rc}): ${err}")
endif()
execute_process(COMMAND ${LINUX_BUILD}/bin/picture_diff ${win_png} ${linux_png} 8 0.98
                RESULT_VARIABLE rc OUTPUT_VARIABLE diff ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the Windows person mask differs from Linux: ${diff}${err}")
endif()
message(STATUS "person mask: ${diff}")
