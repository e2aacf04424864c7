# Builds of the same commit in different checkouts give byte-identical plugin
# libraries and packages: no path of the checkout in file names, debug
# information (the build folder, inside it, is seen as "build") or __FILE__.
# The build folder is mapped first, as it lies inside the source folder.
# Dates: nothing compiled uses __DATE__ or __TIME__, and the packages take
# theirs from SOURCE_DATE_EPOCH (scripts/package.sh sets it to the commit's).
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
