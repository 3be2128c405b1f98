// What `otptool serve` answers: the line's pages and their JSON, read from
// its database (only read) by the same readers and writers as the
// commands'. Every parameter is checked; a bad one is a 400 with one line.
#pragma once

#include <memory>
#include <string>

#include "serve/http_server.h"
#include "store/database.h"

namespace otptool {

struct line_service_options {
  db_url url;
  std::string db_shown;                 // the database as named
  int stale_after_seconds = 90;         // a station not seen this long is stale
  int statement_milliseconds = 10'000;  // each statement at most
  int trend_days = 7;                   // the alarms `/` lists: of the trend of these last days
};

class line_service {
 public:
  explicit line_service(line_service_options o);
  ~line_service();
  line_service(const line_service&) = delete;
  line_service& operator=(const line_service&) = delete;
  http_response answer(const http_request& r);

 private:
  struct state;
  std::unique_ptr<state> s_;
};

}  // namespace otptool
