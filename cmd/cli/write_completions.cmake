# Writes the completion scripts that the built tool prints, one file per installed shell of
# completion/shells.cmake, named as each shell's completion directory expects. Run as:
#   cmake -DTOOL=<tool> -DOUT_DIR=<dir> -P <this>
include(${CMAKE_CURRENT_LIST_DIR}/completion/shells.cmake)
file(MAKE_DIRECTORY ${OUT_DIR})
foreach(entry ${DW_COMPLETION_SHELLS})
  string(REPLACE " " ";" entry "${entry}")
  list(GET entry 0 shell)
  list(GET entry 2 name)
  if(name STREQUAL "-")
    continue()
  endif()
  execute_process(COMMAND ${TOOL} completion ${shell}
    OUTPUT_FILE ${OUT_DIR}/${name}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} completion ${shell} failed: ${status}")
  endif()
endforeach()
