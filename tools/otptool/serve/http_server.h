// An HTTP server on libmicrohttpd, for `otptool serve`: GET (and HEAD) of
// a path and its query, answered by one handler; the library parses the
// requests and bounds what each may cost (connections, threads, the memory
// a request's head may take, a client that sends or reads too slowly).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "io/result.h"

namespace otptool {

struct http_request {
  std::string path;                          // unescaped, as the library gives it
  std::map<std::string, std::string> query;  // each key once
};

struct http_response {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
};

// One line's answer: a 400 for a bad parameter, a 404 for no such page.
http_response http_error(int status, const std::string& line);

struct http_limits {
  unsigned threads = 4;          // requests answered at once
  unsigned connections = 256;    // open at once; more are refused at once
  unsigned idle_seconds = 10;    // a client that sends or reads nothing this long is dropped
  size_t request_bytes = 16384;  // a request's line and headers at most
};

using http_handler = std::function<http_response(const http_request&)>;

class http_server {
 public:
  // Listening on `address` (an IPv4 or IPv6 literal) and `port` (0: one the
  // system chooses), or why not.
  static result<std::unique_ptr<http_server>> start(const std::string& address, uint16_t port,
                                                    const http_limits& limits,
                                                    http_handler handler);
  ~http_server();
  http_server(const http_server&) = delete;
  http_server& operator=(const http_server&) = delete;
  uint16_t port() const { return port_; }
  struct daemon_state;  // the library's daemon and the handler it calls

 private:
  http_server() = default;
  std::unique_ptr<daemon_state> state_;
  uint16_t port_ = 0;
};

}  // namespace otptool
