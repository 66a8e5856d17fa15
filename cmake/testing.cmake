# dw_test(name SOURCES ... LIBS ...): one GoogleTest executable registered with CTest.
include(GoogleTest)
function(dw_test name)
  if(NOT DW_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  dw_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "DW_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
