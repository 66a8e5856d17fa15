# The request exchange: URLs, bodies, secret records, API errors and retries, and the four
# calls against a scripted loopback server, real TLS, a real proxy and a real HTTP/2 front.

dw_test(dw_bao_exchange_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/request_url_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json_body_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/secret_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api_error_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/retry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_date_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exchange_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exchange_retry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exchange_kinds_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exchange_connections_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exchange_tls_test.cpp
  LIBS dw_bao dw_bao_testing ZLIB::ZLIB)
