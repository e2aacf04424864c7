# Where an install puts things (GNUInstallDirs under any prefix), and how a
# module finds the FFGL plugins from where it lies.
#
# FFGL libraries go to lib/<multiarch>/ffgl (our convention, like frei0r-1/
# and ladspa/), the GStreamer plugin to lib/<multiarch>/gstreamer-1.0. The
# multiarch folder is used under every prefix, so that the layout, and with it
# each module's relative way to the plugins, is the same under /usr,
# /usr/local or a staging folder. The Windows zip keeps everything in one
# folder.
if(WIN32)
  set(CMAKE_INSTALL_BINDIR . CACHE PATH "Executables")
  set(CMAKE_INSTALL_LIBDIR . CACHE PATH "Libraries")
  set(CMAKE_INSTALL_DOCDIR . CACHE PATH "Documents")
  include(GNUInstallDirs)
  set(FX_INSTALL_FFGL_DIR .)
else()
  if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (lib/<multiarch>)")
  endif()
  include(GNUInstallDirs)
  set(FX_INSTALL_FFGL_DIR ${CMAKE_INSTALL_LIBDIR}/ffgl)
  set(FX_INSTALL_GST_DIR ${CMAKE_INSTALL_LIBDIR}/gstreamer-1.0)
endif()

# fx_ffgl_search_from(target INSTALL_DIR BUILD_DIR): compiles into `target`
# (a module that searches for FFGL plugins, host/core/plugin_search.h) the
# installed plugin folder relative to INSTALL_DIR (where the module is
# installed, relative to the prefix) and the build root relative to BUILD_DIR
# (where the module is built). Relative paths only: nothing installed names a
# build folder.
function(fx_ffgl_search_from target install_dir build_dir)
  set(from ${install_dir})
  set(to ${FX_INSTALL_FFGL_DIR})
  if(NOT IS_ABSOLUTE ${from})
    set(from /${from})
  endif()
  if(NOT IS_ABSOLUTE ${to})
    set(to /${to})
  endif()
  file(RELATIVE_PATH to_plugins ${from} ${to})
  file(RELATIVE_PATH to_root ${build_dir} ${CMAKE_BINARY_DIR})
  if(to_plugins STREQUAL "")
    set(to_plugins .)
  endif()
  if(to_root STREQUAL "")
    set(to_root .)
  endif()
  target_compile_definitions(${target} PRIVATE FX_FFGL_FROM_MODULE="${to_plugins}" FX_BUILD_FROM_MODULE="${to_root}")
endfunction()
