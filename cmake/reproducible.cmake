# Builds of the same commit in different checkouts give byte-identical plugin
# libraries and packages: no path of the checkout in file names, debug
# information or __FILE__, whatever the source folder, the build folder's name
# and whether ccache compiles.
#
# Files are named from the top of the source tree ("./fx/..."), files the
# build generates from the top of the build folder ("models/..."), and the
# folder the compiler runs in (the build folder) is "build". The compiler
# tries the maps last first, so the build folder's come after the source
# folder's, which holds it.
#
# ccache with a base folder (CCACHE_BASEDIR) hands the compiler paths relative
# to the build folder instead (when both lie under that base): "../fx/..." for
# the sources, "models/..." for generated files, "./..." for the build folder
# itself. Those are mapped to the same names. (Ninja compiles every file in the top build folder, so the
# relative way to the sources is the same for all of them.)
#
# ccache (4.7) hashes only the new half of each map: after changing only an
# old half here, build once with CCACHE_RECACHE=1, or cached objects made with
# the earlier maps come back.
#
# Dates: nothing compiled uses __DATE__ or __TIME__, the Windows binaries carry
# no link time (cmake/windows.cmake), and the packages and the Windows zip take
# theirs from SOURCE_DATE_EPOCH (scripts/package.sh and build-windows.sh set it
# to the commit's).
file(RELATIVE_PATH fx_source_from_build ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
string(REGEX REPLACE "/$" "" fx_source_from_build "${fx_source_from_build}")
add_compile_options(
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=build
  -ffile-prefix-map=${CMAKE_BINARY_DIR}/=
  -ffile-prefix-map=./=)
if(NOT fx_source_from_build STREQUAL "")
  add_compile_options(-ffile-prefix-map=${fx_source_from_build}/=./)
endif()
