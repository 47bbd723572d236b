# The static file handler, the router and the canned replies.
add_library(folio_http_files STATIC
  conditional.cc content_type.cc file_server.cc http_date.cc listing.cc mime_table.cc mux.cc ranges.cc replies.cc)
target_include_directories(folio_http_files PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(folio_http_files PUBLIC folio_http_base folio_work)
target_link_libraries(folio_http INTERFACE folio_http_files)
