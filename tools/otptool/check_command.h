// `otptool check` and `otptool report`: judge a lot and write its outputs
// (the report is one of them, built from the lot's JSON Lines).
#pragma once

#include <string>
#include <vector>

namespace otptool {

struct check_options {
  std::vector<std::string> inputs;  // empty: the built-in sample
  bool log = false;
  bool json = false;
  bool jsonl = false;
  bool recursive = false;
  bool fail_on_warning = false;
  std::string plot;    // "" none, "-" standard output
  std::string csv;     // "" none, "-" standard output
  std::string limits;  // "" none
  std::string report;  // "" none: else the HTML page's path ("-" standard output)
  unsigned jobs = 1;
  std::string plugin;  // the plug-in's path
  std::string tool_version;
};

// Bad input found before the lot is judged: one line, exit status 2.
struct check_error {
  std::string message;
};

// The exit status: 0, 1 or 2. Throws check_error.
int run_check(const check_options& o);

// "otptool: LINE" on stderr.
void say(const std::string& line);

}  // namespace otptool
