# Tests of the HTTP server: URL parsing, content sniffing, and the server over loopback.
add_executable(http_server_test server_test.cc url_test.cc sniff_test.cc)
target_link_libraries(http_server_test PRIVATE folio_http_server GTest::gtest_main)
gtest_discover_tests(http_server_test DISCOVERY_MODE PRE_TEST)

add_executable(http_server_loop_test connection_set_test.cc server_loop_test.cc stack_pool_test.cc
  memory_trim_test.cc)
target_link_libraries(http_server_loop_test PRIVATE folio_http_server GTest::gtest_main)
gtest_discover_tests(http_server_loop_test DISCOVERY_MODE PRE_TEST)
