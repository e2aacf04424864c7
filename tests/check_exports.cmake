# Fails unless the library's dynamic symbol table defines exactly plugMain
# and SetLogCallback as functions.
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [TtWwiI] [^\n]+" funcs "${out}")
list(TRANSFORM funcs REPLACE "^[0-9a-f]+ . " "")
list(SORT funcs)
if(NOT funcs STREQUAL "SetLogCallback;plugMain")
  message(FATAL_ERROR "exported functions: ${funcs}\n${out}")
endif()
message(STATUS "exports: ${funcs}")
