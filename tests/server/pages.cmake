# Tests of the directory page, upload and delete, and Markdown page stages.
add_executable(pages_test dirpage_test.cc tree_ops_test.cc mdpage_test.cc offload_test.cc)
target_link_libraries(pages_test PRIVATE folio_server GTest::gtest_main)
gtest_discover_tests(pages_test DISCOVERY_MODE PRE_TEST)
