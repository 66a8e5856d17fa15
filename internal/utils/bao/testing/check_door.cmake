# Fails when code outside the server client includes one of its inner headers. The rest of the
# tree reaches the client through internal/utils/bao/openbao.h alone, and tests take their fakes
# from internal/utils/bao/testing/; the fuzz targets drive the inner units directly and are the
# one exception. Run as: cmake -DROOT=<source dir> -P check_door.cmake
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/*.h ${ROOT}/*.cpp)
set(found "")
foreach(file ${files})
  if(file MATCHES "^(build|fuzz|internal/utils/bao)/" OR file MATCHES "^\\.")
    continue()
  endif()
  file(STRINGS ${ROOT}/${file} lines REGEX "^#include \"internal/utils/bao/")
  foreach(line ${lines})
    if(NOT line MATCHES "bao/(openbao\\.h|testing/)")
      string(APPEND found "\n  ${file}: ${line}")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "inner headers of the server client included outside it "
                      "(include internal/utils/bao/openbao.h instead):${found}")
endif()
