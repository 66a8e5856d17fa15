# Server connection: address, environment checks, CA files, transport choice, proxy choice,
# endpoint uses, libraries opened on first use.
dw_test(dw_bao_conn_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/address_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/client_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/endpoints_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/proxy_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/settings_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/shared_library_test.cpp
  LIBS dw_bao dw_bao_testing)
