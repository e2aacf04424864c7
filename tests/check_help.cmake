# Every tool answers --help with its usage on stdout and exit status 0,
# before it would load, open or compute anything. TOOLS: a list of paths.
foreach(tool ${TOOLS})
  get_filename_component(name ${tool} NAME_WE)
  execute_process(COMMAND ${tool} --help OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^usage: ${name}")
    message(FATAL_ERROR "${name} --help: exit ${rc}, stdout '${out}', stderr '${err}'")
  endif()
endforeach()
