# dw_warnings(target): the project's warning set, errors in CI.
function(dw_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wnon-virtual-dtor -Wmissing-declarations)
  if(DW_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
