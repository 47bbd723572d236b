# Tests of the multipart form reader.
add_executable(multipart_test multipart_media_test.cc multipart_reader_test.cc multipart_bounds_test.cc)
target_link_libraries(multipart_test PRIVATE folio_http_multipart GTest::gtest_main)
gtest_discover_tests(multipart_test DISCOVERY_MODE PRE_TEST)
