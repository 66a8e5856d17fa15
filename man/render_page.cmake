# Turns one scdoc source into a roff page and checks it with groff: any warning is an error.
# Run as: cmake -DSCDOC=<scdoc> -DGROFF=<groff> -DIN=<page.scd> -DOUT=<page> -P <this>
# In running text scdoc garbles a line that begins with "..." and groff cannot tell: refuse it
# (literal blocks between ``` lines keep it whole).
file(STRINGS ${IN} lines)
set(literal FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*```")
    if(literal)
      set(literal FALSE)
    else()
      set(literal TRUE)
    endif()
  elseif(NOT literal AND line MATCHES "^[ \t]*\\.\\.\\.")
    message(FATAL_ERROR "${IN}: a line of text begins with \"...\", which scdoc garbles: ${line}")
  endif()
endforeach()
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
