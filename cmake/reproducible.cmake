# Builds of the same commit in different folders give byte-identical plugin
# libraries and packages: no source or build path in file names, debug
# information or __FILE__ (the build folder is tried first, as it may lie
# inside the source folder). Dates: nothing compiled uses __DATE__ or
# __TIME__, and the packages take theirs from SOURCE_DATE_EPOCH
# (scripts/package.sh sets it to the commit's date).
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
