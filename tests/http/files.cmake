# Tests of the static file handler, the router and the canned replies.
add_executable(http_files_test
  file_server_test.cc file_conditional_test.cc file_ranges_test.cc file_listing_test.cc
  mux_test.cc replies_test.cc status_test.cc)
target_link_libraries(http_files_test PRIVATE folio_http_files GTest::gtest_main)
gtest_discover_tests(http_files_test DISCOVERY_MODE PRE_TEST)
