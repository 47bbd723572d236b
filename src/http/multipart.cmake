# The multipart/form-data reader of uploads.
add_library(folio_http_multipart STATIC media_type.cc multipart_reader.cc multipart_form.cc multipart_spill.cc)
target_include_directories(folio_http_multipart PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(folio_http_multipart PUBLIC folio_http_base folio_text folio_work)
target_link_libraries(folio_http INTERFACE folio_http_multipart)
