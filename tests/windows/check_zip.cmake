# The zip users get (scripts/build-windows.sh): unpacked into OUT for the
# checks that run its programs under wine. It must hold exactly the files of
# the one folder NAME, in this order, its binaries must be this build's (a zip
# left from an earlier build fails here), and its texts must have Windows line
# ends only.
cmake_policy(SET CMP0057 NEW)  # IN_LIST
if(NOT EXISTS ${ZIP})
  message(FATAL_ERROR "no ${ZIP}: scripts/build-windows.sh makes it after the build")
endif()
set(expected
  ${NAME}/LICENSE.txt
  ${NAME}/README.txt
  ${NAME}/ZunFxPerson.dll
  ${NAME}/ZunFxPhoneLcd.dll
  ${NAME}/fxhost.exe
  ${NAME}/licenses/Apache-2.0.txt
  ${NAME}/licenses/CLI11.txt
  ${NAME}/licenses/mingw-w64.txt
  ${NAME}/licenses/stb.txt)

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${ZIP} RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read ${ZIP}: ${err}")
endif()
string(STRIP "${listing}" listing)
string(REPLACE "\n" ";" entries "${listing}")
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "${ZIP} holds, in this order:\n  ${listing}\nexpected exactly:\n  ${expected}")
endif()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${OUT} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${ZIP}: ${err}")
endif()

# BUILT: "name-in-zip=file of the build" pairs.
string(REPLACE "|" ";" built "${BUILT}")
foreach(pair ${built})
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 entry)
  list(GET pair 1 file)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${NAME}/${entry} ${file} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${entry} in the zip is not this build's ${file}: run scripts/build-windows.sh again")
  endif()
endforeach()

foreach(entry ${expected})
  if(NOT entry MATCHES "\\.txt$")
    continue()
  endif()
  file(READ ${OUT}/${entry} text HEX)
  # Every LF (0a) must follow a CR (0d); hex digits pair up from the start.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\1 " bytes "${text}")
  if(NOT bytes MATCHES "0a " OR bytes MATCHES "(^|[^d] |[^0]d )0a ")
    message(FATAL_ERROR "${entry} has line ends other than CR LF")
  endif()
endforeach()
file(READ ${OUT}/${NAME}/README.txt readme)
if(NOT readme MATCHES "Zun FX ${VERSION} for Windows")
  message(FATAL_ERROR "README.txt does not name version ${VERSION}:\n${readme}")
endif()
message(STATUS "${ZIP}: exactly the ${NAME}/ files, this build's binaries, CR LF texts")
