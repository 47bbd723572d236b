#pragma once
// Requests made without a server, and a handler's answer to one kept in a recorder.
#include <string>
#include <utility>
#include <vector>

#include "http/recorder.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace support {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A request as the router passes it on: path decoded, query apart, no body.
inline http::Request request(std::string method, std::string path, std::string query = "",
                             const Fields& header = {}) {
  http::Request r;
  r.method = std::move(method);
  r.target = path + (query.empty() ? "" : "?" + query);
  r.url.path = std::move(path);
  r.url.rawQuery = std::move(query);
  for (const auto& [name, value] : header) r.header.add(name, value);
  return r;
}

// What h answers to r: status, headers and body as written.
inline http::Recorder record(const http::Handler& h, http::Request r) {
  http::Recorder rec;
  h(rec, r);
  return rec;
}

}  // namespace support
