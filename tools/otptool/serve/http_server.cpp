/*
 * Runs an HTTP daemon through a table of library functions bound when first needed, and turns each
 * request into one call of the caller's handler. Starting checks the address, loads the library,
 * stores the handler and then starts the daemon. For each request the daemon calls back on a pool
 * thread, where the method and query are checked, the handler runs and its result is queued with
 * fixed headers. The handler can run on several threads at once, so whatever it shares needs its
 * own locking. Destroying the server stops the daemon before the handler is freed.
 */
#include "serve/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "io/shared_library.h"

namespace otptool {

namespace {

// libmicrohttpd, loaded when a server starts, so that no other command
// pays for it and the TLS libraries it brings at start.
struct microhttpd_api {
  // Taking each pointer's type from the library's header keeps the calls below type checked,
  // though nothing is linked against.
  decltype(&MHD_start_daemon) start_daemon;
  decltype(&MHD_stop_daemon) stop_daemon;
  decltype(&MHD_get_daemon_info) get_daemon_info;
  decltype(&MHD_create_response_from_buffer) create_response_from_buffer;
  decltype(&MHD_add_response_header) add_response_header;
  decltype(&MHD_queue_response) queue_response;
  decltype(&MHD_destroy_response) destroy_response;
  decltype(&MHD_get_connection_values) get_connection_values;
};

// The static is initialised once, even with several threads calling, and the outcome is kept
// either way: after a failed load, later calls return the same error without trying again. The
// library is not closed, so the pointers stay valid until the process ends.
const result<microhttpd_api>& mhd() {
  static const result<microhttpd_api> api = []() -> result<microhttpd_api> {
    // RTLD_NOW resolves the library's symbols here, so a broken install fails at start and not in
    // the middle of a request.
    void* library = dlopen("libmicrohttpd.so.12", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
      return failure{std::string("cannot load libmicrohttpd (Debian: apt install "
                                 "libmicrohttpd12): ") +
                     loader_error()};
    microhttpd_api a{};
    const bool all =
        bind_function(library, "MHD_start_daemon", a.start_daemon) &&
        bind_function(library, "MHD_stop_daemon", a.stop_daemon) &&
        bind_function(library, "MHD_get_daemon_info", a.get_daemon_info) &&
        bind_function(library, "MHD_create_response_from_buffer", a.create_response_from_buffer) &&
        bind_function(library, "MHD_add_response_header", a.add_response_header) &&
        bind_function(library, "MHD_queue_response", a.queue_response) &&
        bind_function(library, "MHD_destroy_response", a.destroy_response) &&
        bind_function(library, "MHD_get_connection_values", a.get_connection_values);
    if (!all)
      return failure{"libmicrohttpd lacks a function otptool calls: " + loader_error()};
    return a;
  }();
  return api;
}

}  // namespace

// The daemon holds a raw pointer to this struct, so it must stay at one address and outlive the
// daemon.
struct http_server::daemon_state {
  http_handler handler;
  MHD_Daemon* daemon = nullptr;
};

namespace {

struct query_reading {
  std::map<std::string, std::string> values;
  std::string twice;  // a key given more than once
};

// Called once for each query argument. The first value of a key is kept and the first repeated key
// is noted: a=1&a=2&b=3 leaves a as 1 and twice as "a". A key with no value arrives with a null
// pointer and is stored as an empty string.
MHD_Result take_argument(void* into, MHD_ValueKind, const char* key, const char* value) {
  auto* q = static_cast<query_reading*>(into);
  if (!q->values.emplace(key, value ? value : "").second && q->twice.empty())
    q->twice = key;
  return MHD_YES;
}

// The answer; to a HEAD the library sends its head alone.
MHD_Result answer(MHD_Connection* connection, const http_response& r) {
  // The body is copied because the library sends it after this function has returned, when the
  // caller's response is gone.
  MHD_Response* response = mhd()->create_response_from_buffer(
      r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr)
    return MHD_NO;
  mhd()->add_response_header(response, "Content-Type", r.content_type.c_str());
  // The pages hold their own style and script and fetch only from their
  // own origin.
  mhd()->add_response_header(response, "Content-Security-Policy",
                             "default-src 'none'; style-src 'unsafe-inline'; "
                             "script-src 'unsafe-inline'; img-src data:; connect-src 'self'; "
                             "base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
  // Browsers must take the declared content type and not guess another from the body.
  mhd()->add_response_header(response, "X-Content-Type-Options", "nosniff");
  mhd()->add_response_header(response, "Cache-Control", "no-store");
  const MHD_Result queued =
      mhd()->queue_response(connection, static_cast<unsigned>(r.status), response);
  // The queue holds its own reference to the response, so this one is dropped whether or not
  // queueing worked.
  mhd()->destroy_response(response);
  return queued;
}

// The library calls this at least twice for a GET: once with the head, when returning without a
// response asks for the next call, and again when the request is complete.
MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char*, const char*, size_t* upload_size, void** con_cls) {
  auto* state = static_cast<http_server::daemon_state*>(cls);
  // A request's first call comes with its head alone: what is not a GET
  // (or HEAD) is answered there, before any body is read.
  const bool head = std::strcmp(method, "HEAD") == 0;
  if (*con_cls == nullptr) {
    // Only the address matters: a non-null marker tells the later calls of this request from its
    // first.
    static int seen;
    *con_cls = &seen;
    if (std::strcmp(method, "GET") != 0 && !head)
      return answer(connection, http_error(405, "only GET and HEAD are answered"));
    return MHD_YES;
  }
  if (*upload_size != 0) {
    *upload_size = 0;
    return answer(connection, http_error(400, "a GET carries no body"));
  }
  query_reading q;
  mhd()->get_connection_values(connection, MHD_GET_ARGUMENT_KIND, take_argument, &q);
  if (!q.twice.empty())
    return answer(connection, http_error(400, "the parameter " + q.twice + " is given twice"));
  http_request request{url, std::move(q.values)};
  http_response r;
  // An exception must not unwind through the C library's frames, so whatever the handler throws
  // ends here as a 500.
  try {
    r = state->handler(request);
  } catch (...) {
    r = http_error(500, "the server could not answer this request");
  }
  return answer(connection, r);
}

}  // namespace

http_response http_error(int status, const std::string& line) {
  return {status, "text/plain; charset=utf-8", line + "\n"};
}

result<std::unique_ptr<http_server>> http_server::start(const std::string& address, uint16_t port,
                                                        const http_limits& limits,
                                                        http_handler handler) {
  // Large enough and aligned for either family; the two pointers below view the same zeroed bytes,
  // and only the one whose parse succeeds is filled in.
  sockaddr_storage where{};
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&where);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&where);
  // inet_pton reads numeric addresses and looks up no names, so "localhost" is refused below.
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    flags |= MHD_USE_IPv6;
  } else {
    return failure{"--listen " + address + ": not an IPv4 or IPv6 address"};
  }
  // Checked after the address, so a mistyped address is reported without loading the library.
  if (!mhd())
    return failure{mhd().error()};
  std::unique_ptr<http_server> server(new http_server);
  server->state_ = std::make_unique<daemon_state>();
  // The handler must be in place before the daemon starts, since a request can arrive before
  // start_daemon returns.
  server->state_->handler = std::move(handler);
  // The options are variadic: each value must have exactly the type the library reads, and the
  // list must close with MHD_OPTION_END.
  server->state_->daemon =
      mhd()->start_daemon(flags, port, nullptr, nullptr, on_request, server->state_.get(),
                          MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&where),
                          MHD_OPTION_THREAD_POOL_SIZE, limits.threads, MHD_OPTION_CONNECTION_LIMIT,
                          limits.connections, MHD_OPTION_CONNECTION_TIMEOUT, limits.idle_seconds,
                          MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.request_bytes, MHD_OPTION_END);
  if (server->state_->daemon == nullptr)
    return failure{"cannot listen on " + address + " port " + std::to_string(port) + ": " +
                   std::strerror(errno)};
  // With port 0 the system picks the port, so the real one is read back from the daemon.
  const MHD_DaemonInfo* info =
      mhd()->get_daemon_info(server->state_->daemon, MHD_DAEMON_INFO_BIND_PORT);
  server->port_ = info != nullptr ? info->port : port;
  return server;
}

// Stopping joins the daemon's threads, so no request can still be using the handler when state_ is
// destroyed afterwards. A start that failed leaves the daemon null and there is nothing to stop.
http_server::~http_server() {
  if (state_ && state_->daemon != nullptr)
    mhd()->stop_daemon(state_->daemon);
}

}  // namespace otptool
