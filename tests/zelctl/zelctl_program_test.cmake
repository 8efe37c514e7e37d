# The shipped zelctl on the system's hidapi, no controller attached: an empty
# JSON list with status 0, the version with 0, and status 2 for a bad option
# or an unknown subcommand. A folder or a pipe as the settings file is
# refused at once with status 2 and the reason (a pipe must not block).
function(run expected_status)
  execute_process(COMMAND ${ZELCTL} ${ARGN} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
  if(NOT status EQUAL expected_status)
    message(FATAL_ERROR "zelctl ${ARGN}: status ${status}, expected ${expected_status}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

run(0 list --json)
if(NOT out STREQUAL "[]\n")
  message(FATAL_ERROR "zelctl list --json printed '${out}', expected an empty list")
endif()
run(0 --version)
run(2 list --no-such-option)
run(2 no-such-subcommand)

string(RANDOM LENGTH 8 suffix)
set(scratch "${CMAKE_CURRENT_BINARY_DIR}/zelctl-settings-${suffix}")
file(MAKE_DIRECTORY "${scratch}")
execute_process(COMMAND mkfifo "${scratch}/pipe.rc" RESULT_VARIABLE made)
foreach(case "${scratch}|couldn't open the file (Is a directory)"
             "${scratch}/pipe.rc|not a regular file")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 path)
  list(GET parts 1 reason)
  run(2 list --settings "${path}")
  if(NOT err STREQUAL "zelctl: settings file ${path}: ${reason}\n")
    message(FATAL_ERROR "zelctl list --settings ${path} said '${err}'")
  endif()
endforeach()
file(REMOVE_RECURSE "${scratch}")
