# Runs fxhost.exe under wine: wine_fxhost(RESULT_PREFIX args...) sets
# <prefix>_rc, <prefix>_out and <prefix>_err. Fails plainly when there is no
# X server, because then wine has no OpenGL and nothing could be rendered.
if(NOT DEFINED ENV{DISPLAY} OR "$ENV{DISPLAY}" STREQUAL "")
  message(FATAL_ERROR "no X display: wine's OpenGL needs one. Run the Windows checks with "
                      "scripts/test-windows.sh (it starts Xvfb); nothing was rendered.")
endif()
if(NOT DEFINED ENV{WINEPREFIX})
  set(ENV{WINEPREFIX} ${WINEPREFIX_DIR})
endif()
if(NOT DEFINED ENV{WINEDEBUG})
  set(ENV{WINEDEBUG} -all)
endif()
# No Mono or Gecko installer prompts when the prefix is created.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")

macro(wine_fxhost prefix)
  execute_process(COMMAND ${WINE} ${FXHOST} ${ARGN}
                  RESULT_VARIABLE ${prefix}_rc OUTPUT_VARIABLE ${prefix}_out ERROR_VARIABLE ${prefix}_err)
endmacro()

# Lines of wine's own about the prefix, dropped from what fxhost printed.
function(strip_wine_noise var)
  string(REGEX REPLACE "(^|\n)wine: [^\n]*" "" text "${${var}}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
