# The Windows side, cross-built with cmake/mingw-w64-x86_64.cmake: the plugin
# DLLs, fxhost.exe and the checks that run them under wine. Included from the
# top-level CMakeLists.txt in place of the Linux build.
find_package(Threads REQUIRED)

# Every binary carries its C++ runtime, libgcc and winpthreads, so that it
# needs only the DLLs every Windows has.
add_link_options(-static)

# GLEW from Debian's source package (scripts/fetch-glew-source.sh), built here
# as a static library.
set(FX_GLEW_SOURCE_DIR ${PROJECT_SOURCE_DIR}/.cache/glew CACHE PATH "GLEW's source tree")
if(NOT EXISTS ${FX_GLEW_SOURCE_DIR}/src/glew.c)
  message(FATAL_ERROR "no GLEW sources in ${FX_GLEW_SOURCE_DIR}: run scripts/fetch-glew-source.sh")
endif()
add_library(glew_static STATIC ${FX_GLEW_SOURCE_DIR}/src/glew.c)
target_include_directories(glew_static SYSTEM PUBLIC ${FX_GLEW_SOURCE_DIR}/include)
target_compile_definitions(glew_static PUBLIC GLEW_STATIC PRIVATE GLEW_NO_GLU)
target_compile_options(glew_static PRIVATE -w)
target_link_libraries(glew_static PUBLIC opengl32)

add_subdirectory(ffgl)
add_subdirectory(plugin)
add_subdirectory(fx)
add_subdirectory(effects/phone_lcd)
add_subdirectory(tools)
add_subdirectory(host)

enable_testing()
add_subdirectory(tests/windows)
