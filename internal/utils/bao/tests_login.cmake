# AppRole login, client set-up and the token revocation guard against a scripted loopback server.
dw_test(dw_bao_login_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_test.cpp
  LIBS dw_bao dw_bao_testing)
