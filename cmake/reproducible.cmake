# Builds of the same commit in different checkouts give byte-identical plugin
# libraries and packages: no path of the checkout in file names, debug
# information or __FILE__. Folders are mapped whole (no trailing slash), so the
# compile folder recorded in the debug information is mapped too: the source
# folder to "." and the build folder, whatever its name, to "build". The build
# folder's map comes last, which the compiler tries first, as it lies inside
# the source folder.
# Dates: nothing compiled uses __DATE__ or __TIME__, and the packages take
# theirs from SOURCE_DATE_EPOCH (scripts/package.sh sets it to the commit's).
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
