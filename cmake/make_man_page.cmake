# Turns scdoc source into a gzipped manual page.
#   cmake -DSCDOC=scdoc -DGZIP=gzip -DINPUT=page.1.scd -DOUTPUT=page.1.gz -P make_man_page.cmake
string(REGEX REPLACE "\\.gz$" "" roff "${OUTPUT}")
execute_process(COMMAND ${SCDOC} INPUT_FILE ${INPUT} OUTPUT_FILE ${roff} RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${roff})
  message(FATAL_ERROR "scdoc failed on ${INPUT}")
endif()
# -n leaves the name and time out, so the same page gives the same bytes.
execute_process(COMMAND ${GZIP} -9 -n -f ${roff} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${roff}")
endif()
