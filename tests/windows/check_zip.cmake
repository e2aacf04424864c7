# The unpacked Windows zip holds exactly both DLLs, fxhost.exe, README.txt,
# LICENSE.txt and the licence texts it refers to, with Windows line ends in
# the texts.
set(expected
  LICENSE.txt README.txt ZunFxPerson.dll ZunFxPhoneLcd.dll fxhost.exe
  licenses/Apache-2.0.txt licenses/mingw-w64.txt licenses/stb.txt)
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${ZIP_DIR} ${ZIP_DIR}/*)
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "the zip (${ZIP_DIR}) holds:\n  ${found}\nexpected:\n  ${expected}")
endif()
file(READ ${ZIP_DIR}/README.txt readme)
foreach(needed "ZunFxPhoneLcd.dll" "ZunFxPerson.dll" "fxhost.exe check" "plugin folder" "\r\n")
  string(FIND "${readme}" "${needed}" at)
  if(at LESS 0)
    message(FATAL_ERROR "README.txt does not say '${needed}'")
  endif()
endforeach()
if(readme MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "README.txt has an unfilled field: ${CMAKE_MATCH_0}")
endif()
message(STATUS "the zip holds: ${found}")
