# Turns one scdoc source into a roff page and checks it with groff: any warning is an error.
# Run as: cmake -DSCDOC=<scdoc> -DGROFF=<groff> -DIN=<page.scd> -DOUT=<page> -P <this>
execute_process(COMMAND ${SCDOC}
  INPUT_FILE ${IN} OUTPUT_FILE ${OUT}.tmp ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "scdoc ${IN}: ${err}")
endif()
# The terminal device is how man shows the page; the ps device is not always installed.
execute_process(COMMAND ${GROFF} -man -ww -z -Tutf8 ${OUT}.tmp
  OUTPUT_VARIABLE out ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "groff warns about the page made from ${IN}:\n${warnings}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
