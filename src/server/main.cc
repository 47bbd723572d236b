// folio: serves one directory tree over HTTP.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "args/args.h"
#include "http/log.h"
#include "http/memory_trim.h"
#include "http/mux.h"
#include "http/server.h"
#include "server/chain.h"
#include "server/settings.h"

namespace {

// Start-up failures end the process with status 2 and their text as one line.
[[noreturn]] void stop(std::string_view message) {
  std::string line(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  http::keepLargeBuffersOutOfTheHeap();
  auto settings = args::NewArgSet({}, std::vector<std::string>(argv, argv + argc));
  server::declareSettings(*settings);
  if (auto err = settings->Parse()) stop(err->message);

  auto& fs = *settings;
  server::ChainOptions chain;
  chain.root = server::RootDir(fs);
  chain.httpsOnly = fs.Get("https")->GetBool();
  chain.readOnly = fs.Get("ro")->GetBool();
  chain.markdown = fs.Get("md")->GetBool();
  chain.mdClass = fs.Get("md-class")->GetString();
  auto mdCss = server::composeMdCss(fs.Get("md-css")->GetString(), chain.mdClass);
  if (!mdCss) stop(mdCss.error().message);
  chain.mdCss = std::move(*mdCss);

  std::string p = server::portFromSetting(fs.Get("p")->GetString());

  http::ServeMux mux;
  mux.handle("/", server::handler(chain));
  http::logf("Serving {} on HTTP port: {}\n", chain.root(), p);

  // SIGTERM (a service manager's stop) and SIGINT let the requests in flight finish; the
  // server logs how the stop went. Only a failure to listen ends the process with 1.
  http::Server server(mux.handler());
  auto port = server.listen(":" + p);
  if (!port) {
    http::logLine(port.error().message);
    return 1;
  }
  server.shutdownOnSignals();
  if (auto err = server.run()) {
    http::logLine(err->message);
    return 1;
  }
  return 0;
}
