# fxhost.exe with paths outside ASCII (which must work: they travel as UTF-8
# on the command line and wide inside) and with libraries it must refuse: a
# DLL that is not a plugin, a 32-bit DLL, a file that is no library at all,
# and a missing one. Refusals are one clear "fxhost:" line and exit code 1.
include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)
# Wine maps Unix file names and arguments through the locale's character set.
set(ENV{LC_ALL} C.UTF-8)

set(dir "${WORK}/Plug-ins Ünïcødé 日本")
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}")
file(COPY ${DLL} DESTINATION "${dir}")
get_filename_component(dll_name ${DLL} NAME)
set(dll "${dir}/${dll_name}")
file(COPY_FILE ${LINUX_BUILD}/testdata/coffee.png "${dir}/café ☕.png")

wine_fxhost(r info "${dll}")
if(NOT r_rc EQUAL 0 OR NOT r_out MATCHES "Zun FX PhoneLCD")
  message(FATAL_ERROR "fxhost.exe info on a non-ASCII path failed (${r_rc}):\n${r_out}${r_err}")
endif()
string(REGEX MATCH "plugin +[^\r\n]+" shown "${r_out}")
if(NOT shown STREQUAL "plugin       ${dll}")
  message(FATAL_ERROR "the path came back changed: '${shown}'")
endif()
wine_fxhost(r render "${dll}" --in "${dir}/café ☕.png" --out "${dir}/résultat ✓.png" --size 160x90)
if(NOT r_rc EQUAL 0 OR NOT EXISTS "${dir}/résultat ✓.png")
  message(FATAL_ERROR "fxhost.exe render with non-ASCII paths failed (${r_rc}):\n${r_err}")
endif()
message(STATUS "non-ASCII paths: info and render work")

set(cases
  "${dir}/nicht da ß.dll|cannot load '${dir}/nicht da ß.dll': "
  "${NOT_PLUGIN}|is not an FFGL plugin: it exports no plugMain"
  "${X86_DLL}|it is a 32-bit \\(x86\\) library. this host and its plugins are 64-bit"
  "${dir}/café ☕.png|cannot load '${dir}/café ☕.png': it is not a Windows library")
foreach(c ${cases})
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 lib)
  list(GET parts 1 expected)
  # render opens the library the same way after making its context; one
  # case of it shows that path refuses too.
  set(commands info)
  if(lib STREQUAL "${X86_DLL}")
    list(APPEND commands render)
  endif()
  foreach(cmd ${commands})
    set(args)
    if(cmd STREQUAL render)
      set(args --out ${WORK}/never.png)
    endif()
    wine_fxhost(r ${cmd} "${lib}" ${args})
    strip_wine_noise(r_err)
    string(STRIP "${r_err}" r_err)
    if(NOT r_rc EQUAL 1 OR NOT r_err MATCHES "^fxhost: [^\n]*${expected}" OR r_err MATCHES "\n")
      message(FATAL_ERROR "fxhost.exe ${cmd} ${lib}: expected rc 1 and one line matching '${expected}', "
                          "got rc=${r_rc}:\n${r_err}")
    endif()
    message(STATUS "${cmd}: ${r_err}")
  endforeach()
endforeach()
# No FFmpeg in the Windows build: a clip as input or a video as output is
# refused with one line, never half-rendered.
foreach(args "--out|${WORK}/never.mp4" "--in|${LINUX_BUILD}/testdata/vtest.avi|--out|${WORK}/never.png")
  string(REPLACE "|" ";" args "${args}")
  wine_fxhost(r render ${DLL} ${args})
  strip_wine_noise(r_err)
  string(STRIP "${r_err}" r_err)
  if(NOT (r_rc EQUAL 1 OR r_rc EQUAL 2) OR NOT r_err MATCHES "^fxhost: [^\n]+$")
    message(FATAL_ERROR "fxhost.exe render ${args}: expected one refusal line, got rc=${r_rc}:\n${r_err}")
  endif()
  message(STATUS "render ${args}: ${r_err}")
endforeach()
if(EXISTS ${WORK}/never.png OR EXISTS ${WORK}/never.mp4)
  message(FATAL_ERROR "a refused run wrote its output")
endif()
