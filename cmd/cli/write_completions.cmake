# Writes the completion scripts that the built tool prints, one file per shell, named as each
# shell's completion directory expects. Run as: cmake -DTOOL=<tool> -DOUT_DIR=<dir> -P <this>
file(MAKE_DIRECTORY ${OUT_DIR})
foreach(pair "bash=diskwarden" "zsh=_diskwarden" "fish=diskwarden.fish")
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 shell)
  list(GET pair 1 name)
  execute_process(COMMAND ${TOOL} completion ${shell}
    OUTPUT_FILE ${OUT_DIR}/${name}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} completion ${shell} failed: ${status}")
  endif()
endforeach()
