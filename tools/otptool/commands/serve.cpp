// `otptool serve DB`: the line over HTTP, from its database, only read:
// `/` each station's state and the latest alarms (updated in place), the
// trend, the runs, a run's lot page, one module's judgements, and each as
// JSON under /api/. Loopback unless --listen says otherwise; stopped by
// SIGTERM, SIGINT or SIGHUP.
#include <signal.h>

#include "cli/shared_options.h"
#include "commands/commands.h"
#include "io/checked_output.h"
#include "io/names.h"
#include "io/service_manager.h"
#include "run/tool_error.h"
#include "serve/http_server.h"
#include "serve/line_routes.h"
#include "store/schema.h"

namespace otptool {

namespace {

struct serve_options {
  std::string db;
  std::string listen = "127.0.0.1:8080";
  int stale_after = 90;
  unsigned threads = 4;
};

int run_serve(const serve_options& o) {
  const db_url url = value_or_raise(parse_db_url(o.db));
  // The database is looked at once before the server listens: one that is
  // not there, not ours or too new is said now, in one line.
  {
    std::unique_ptr<database> db = value_or_raise(open_database(url, db_access::read));
    value_or_raise(open_schema(*db, false, kToolVersion, ""));
  }
  const size_t colon = o.listen.rfind(':');
  std::string address = o.listen.substr(0, colon);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  const std::string port_text = o.listen.substr(colon + 1);
  if (colon == std::string::npos || port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port_text) > 65535)
    throw tool_error{"--listen " + quoted_name(o.listen) + ": not ADDRESS:PORT"};
  // The signals that stop it are waited for, not handled.
  sigset_t stop;
  sigemptyset(&stop);
  for (int s : {SIGTERM, SIGINT, SIGHUP})
    sigaddset(&stop, s);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  line_service service({url, utf8_text(o.db), o.stale_after, 10'000, 7});
  http_limits limits;
  limits.threads = o.threads;
  std::unique_ptr<http_server> server = value_or_raise(
      http_server::start(address, static_cast<uint16_t>(std::stoi(port_text)), limits,
                         [&service](const http_request& r) { return service.answer(r); }));
  checked_output out = checked_output::standard_output();
  const bool v6 = address.find(':') != std::string::npos;
  out.write("serve: http://" + (v6 ? "[" + address + "]" : address) + ":" +
            std::to_string(server->port()) + "/ (" + shown_name(url) + ", read only)\n");
  out.flush();
  tell_service_manager("READY=1");
  int got = 0;
  sigwait(&stop, &got);
  tell_service_manager("STOPPING=1");
  server.reset();
  raise_if_failed(out.finish());
  return 0;
}

}  // namespace

command_run attach_serve(CLI::App& cmd) {
  auto o = std::make_shared<serve_options>();
  cmd.add_option("DB", o->db, "The database: an SQLite FILE (sqlite:FILE) or postgresql://...")
      ->type_name("URL")
      ->required()
      ->check(non_empty_path());
  cmd.add_option("--listen", o->listen,
                 "Listen on ADDRESS:PORT (default 127.0.0.1:8080: this machine only; [::1]:8080, "
                 "0.0.0.0:8080 for every network, port 0 for any free one)")
      ->type_name("ADDR:PORT");
  cmd.add_option("--stale-after", o->stale_after,
                 "Call a station stale when its running watch was not seen for SECONDS "
                 "(default 90: three of its beats)")
      ->type_name("SECONDS")
      ->check(CLI::Range(1, 86400));
  cmd.add_option("--threads", o->threads, "Answer at most N requests at once (default 4)")
      ->type_name("N")
      ->check(CLI::Range(1, 64));
  return [o] { return run_serve(*o); };
}

}  // namespace otptool
