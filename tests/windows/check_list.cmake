# fxhost.exe list run from the unpacked zip, with no FFGL_PLUGIN_PATH, finds
# both DLLs beside it; a plugin named by its name is found there too.
include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)
unset(ENV{FFGL_PLUGIN_PATH})

wine_fxhost(list list)
strip_wine_noise(list_out)
if(NOT list_rc EQUAL 0)
  message(FATAL_ERROR "fxhost.exe list failed (${list_rc}):\n${list_out}\n${list_err}")
endif()
foreach(line "Zun FX PhoneLCD +Zu09  effect  [^\n]*ZunFxPhoneLcd\\.dll\r?\n"
             "Zun FX Person +ZuPe  effect  [^\n]*ZunFxPerson\\.dll\r?\n"
             "  \\(installed\\)")
  if(NOT list_out MATCHES "${line}")
    message(FATAL_ERROR "fxhost.exe list: no match for '${line}' in:\n${list_out}")
  endif()
endforeach()

wine_fxhost(info info "Zun FX PhoneLCD")
if(NOT info_rc EQUAL 0 OR NOT info_out MATCHES "\nname +Zun FX PhoneLCD")
  message(FATAL_ERROR "fxhost.exe info \"Zun FX PhoneLCD\" (${info_rc}):\n${info_out}\n${info_err}")
endif()
message(STATUS "fxhost.exe list:\n${list_out}")
