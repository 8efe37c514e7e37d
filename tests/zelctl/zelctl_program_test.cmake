# The shipped zelctl on the system's hidapi, no controller attached: an empty
# JSON list with status 0, the version with 0, and status 2 for a bad option
# or an unknown subcommand. A folder or a pipe as the settings file is
# refused at once with status 2 and the reason (a pipe must not block). The
# settings file that zelctl finds, and what it says of it, by the rule.
# Empty fields of the table below stay fields.
cmake_policy(SET CMP0007 NEW)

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

# Which settings file zelctl takes, by the rule every program follows: the
# file named, else vevezuveru.rc in the working folder, else the user's
# under XDG_CONFIG_HOME (or ~/.config). Each case starts in a folder of its
# own with its own home; "absent" ids that the file shows always prove
# which file gave the names.
set(pump "[Device 2a]\nShow = Always\nName = Pump room\n")
set(well "[Device 2b]\nShow = Always\nName = Well\n")
set(broken "[Device 2a\nName = Pump room\n")
# case: name | files (place=text, ...) | --settings | XDG_CONFIG_HOME set | status | stderr | stdout holds
set(cases
  "named file|there.rc=PUMP|there.rc|yes|0|settings file WORK/there.rc (named explicitly)|Pump room"
  "named file beats the others|there.rc=PUMP,vevezuveru.rc=WELL,XDG=WELL|there.rc|yes|0|settings file WORK/there.rc (named explicitly)|Pump room"
  "working folder beats the user's|vevezuveru.rc=PUMP,XDG=WELL||yes|0|settings file vevezuveru.rc (in the working folder)|Pump room"
  "the user's file|XDG=PUMP||yes|0|settings file WORK/config/zel-monitor/vevezuveru.rc (the user's settings file)|Pump room"
  "the user's file under HOME|HOME=PUMP||no|0|settings file WORK/home/.config/zel-monitor/vevezuveru.rc (the user's settings file)|Pump room"
  "no file at all|||yes|0|settings file WORK/config/zel-monitor/vevezuveru.rc (the user's settings file)|"
  "named file missing||missing.rc|yes|2|zelctl: settings file WORK/missing.rc: does not exist|"
  "named folder|folder.rc/=|folder.rc|yes|2|zelctl: settings file WORK/folder.rc: couldn't open the file (Is a directory)|"
  "named file stops at a mistake|there.rc=BROKEN|there.rc|yes|2|zelctl: settings file WORK/there.rc, line 1: invalid header syntax|"
  "default file stops at a mistake|vevezuveru.rc=BROKEN||yes|0|zelctl: warning: settings file vevezuveru.rc, line 1: invalid header syntax (the names before it are used)|")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 what)
  list(GET parts 1 files)
  list(GET parts 2 named)
  list(GET parts 3 xdg)
  list(GET parts 4 expected_status)
  list(GET parts 5 expected_err)
  list(GET parts 6 expected_out)
  set(work "${scratch}/case")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/home")
  string(REPLACE "," ";" files "${files}")
  foreach(file IN LISTS files)
    string(REPLACE "=" ";" file "${file}")
    list(GET file 0 place)
    list(LENGTH file has_text)
    set(text "")
    if(has_text GREATER 1)
      list(GET file 1 name)
      if(name STREQUAL "PUMP")
        set(text "${pump}")
      elseif(name STREQUAL "WELL")
        set(text "${well}")
      elseif(name STREQUAL "BROKEN")
        set(text "${broken}")
      endif()
    endif()
    if(place STREQUAL "XDG")
      set(place "config/zel-monitor/vevezuveru.rc")
    elseif(place STREQUAL "HOME")
      set(place "home/.config/zel-monitor/vevezuveru.rc")
    endif()
    if(place MATCHES "/$")
      file(MAKE_DIRECTORY "${work}/${place}")
    else()
      file(WRITE "${work}/${place}" "${text}")
    endif()
  endforeach()
  set(env HOME=${work}/home)
  if(xdg STREQUAL "yes")
    list(APPEND env XDG_CONFIG_HOME=${work}/config)
  else()
    list(APPEND env --unset=XDG_CONFIG_HOME)
  endif()
  set(args list --verbose)
  if(named)
    list(APPEND args --settings "${work}/${named}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${ZELCTL} ${args}
                  WORKING_DIRECTORY "${work}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
  string(REPLACE "WORK" "${work}" expected_err "${expected_err}")
  if(NOT status EQUAL expected_status)
    message(FATAL_ERROR "${what}: status ${status}, expected ${expected_status}\n${out}${err}")
  endif()
  string(FIND "${err}" "${expected_err}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: stderr '${err}' does not hold '${expected_err}'")
  endif()
  if(expected_out)
    string(FIND "${out}" "${expected_out}" at)
  else()
    string(FIND "${out}" "absent" at)
    if(at EQUAL -1)
      set(at 0)
    else()
      set(at -1)
    endif()
  endif()
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: the names are not the file's: '${out}'")
  endif()
endforeach()
file(REMOVE_RECURSE "${scratch}")
