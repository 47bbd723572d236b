# Tests of the static file handler, the router and the canned replies.
add_executable(http_files_test
  file_server_test.cc file_conditional_test.cc file_ranges_test.cc file_listing_test.cc
  mux_test.cc replies_test.cc)
target_link_libraries(http_files_test PRIVATE folio_http_files GTest::gtest_main)
# Content sniffing joins the base library with the server's sources; until then the tests
# build it themselves.
get_target_property(_folio_base_sources folio_http_base SOURCES)
if(NOT _folio_base_sources MATCHES "sniff\\.cc")
  target_sources(http_files_test PRIVATE ${PROJECT_SOURCE_DIR}/src/http/sniff.cc)
endif()
gtest_discover_tests(http_files_test DISCOVERY_MODE PRE_TEST)
