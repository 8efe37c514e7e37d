# The shipped zelctl on the system's hidapi, no controller attached: an empty
# JSON list with status 0, the version with 0, and status 2 for a bad option
# or an unknown subcommand.
function(run expected_status)
  execute_process(COMMAND ${ZELCTL} ${ARGN} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL expected_status)
    message(FATAL_ERROR "zelctl ${ARGN}: status ${status}, expected ${expected_status}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(0 list --json)
if(NOT out STREQUAL "[]\n")
  message(FATAL_ERROR "zelctl list --json printed '${out}', expected an empty list")
endif()
run(0 --version)
run(2 list --no-such-option)
run(2 no-such-subcommand)
