# The HTTP server: listener, connections, framing, the connection's response writer.
target_sources(folio_http_base PRIVATE url.cc sniff.cc status.cc)

add_library(folio_http_server STATIC
  server.cc connection.cc conn_writer.cc body_reader.cc head_parser.cc date_header.cc memory_trim.cc stack_pool.cc connection_set.cc)
target_include_directories(folio_http_server PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(folio_http_server PUBLIC
  folio_http_base folio_work Boost::coroutine Boost::context Boost::headers Threads::Threads)

target_link_libraries(folio_http INTERFACE folio_http_server)
