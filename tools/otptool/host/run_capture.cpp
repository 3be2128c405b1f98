#include "host/run_capture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include "host/marker_scan.h"
#include "platform/log.h"
#include "platform/log_listener.h"
#include "platform/properties.h"
#include "plugin/status_properties.h"

namespace otptool {

namespace {

// logcat's letter for each priority, at its number (VERBOSE is 2).
constexpr std::string_view kPriorityLetters = "??VDIWEF";

// Where the hooks below put what they receive during a run.
std::vector<std::string>* g_sink = nullptr;    // the lines' texts, when kept
std::vector<log_origin>* g_origins = nullptr;  // beside them
call_log* g_calls = nullptr;                   // or the lines as calls
marker_scan* g_scan = nullptr;

void capture(const __android_log_message* m) {
  const char* text = m->message != nullptr ? m->message : "";
  if (g_scan != nullptr)
    g_scan->text(text);
  if (g_sink != nullptr) {
    g_sink->emplace_back(text);
    g_origins->push_back({m->priority, m->tag != nullptr ? m->tag : ""});
  }
}

std::vector<std::pair<std::string, std::string>>* g_writes = nullptr;

void observe(const char* key, const char* value) {
  if (g_writes != nullptr)
    g_writes->emplace_back(key, value);
}

// Keeps the line as a call, or formats it when its text is kept, as liblog
// would (1024 bytes); and finds the markers from its format and arguments.
void listen(int priority, const char* tag, const char* fmt, va_list ap) {
  if (g_calls != nullptr && fmt != nullptr) {
    g_origins->push_back({priority, tag != nullptr ? tag : ""});
    va_list copy;
    va_copy(copy, ap);
    g_calls->record(fmt, copy);
    va_end(copy);
  } else if (g_sink != nullptr && fmt != nullptr) {
    g_origins->push_back({priority, tag != nullptr ? tag : ""});
    va_list copy;
    va_copy(copy, ap);
    g_sink->push_back(formatted_line(fmt, copy));
    va_end(copy);
  }
  if (g_scan != nullptr)
    g_scan->call(fmt, ap);
}

using set_logger_fn = void (*)(__android_logger_function);
using set_listener_fn = void (*)(lumdo_platform_log_listener);

// Our stand-in marks itself; any other liblog gets its stderr read instead.
set_logger_fn our_logger_hook() {
  if (dlsym(RTLD_DEFAULT, "lumdo_platform_standin_liblog") == nullptr)
    return nullptr;
  return reinterpret_cast<set_logger_fn>(dlsym(RTLD_DEFAULT, "__android_log_set_logger"));
}

set_listener_fn our_listener_hook() {
  if (dlsym(RTLD_DEFAULT, "lumdo_platform_standin_liblog") == nullptr)
    return nullptr;
  return reinterpret_cast<set_listener_fn>(dlsym(RTLD_DEFAULT, "lumdo_platform_set_log_listener"));
}

// Redirects file descriptor 2 into a temporary file while alive.
class stderr_capture {
 public:
  stderr_capture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(2);
    if (file_ != nullptr && saved_ >= 0)
      dup2(fileno(file_), 2);
  }
  // Restores stderr and returns what was written.
  std::string finish() {
    std::fflush(stderr);
    std::string text;
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
    if (file_ != nullptr) {
      std::rewind(file_);
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
        text.append(buf, n);
      std::fclose(file_);
      file_ = nullptr;
    }
    return text;
  }
  ~stderr_capture() { finish(); }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

bool digits(std::string_view s, size_t& at, size_t n) {
  for (size_t i = 0; i < n; ++i, ++at) {
    if (at >= s.size() || s[at] < '0' || s[at] > '9')
      return false;
  }
  return true;
}

bool literal(std::string_view s, size_t& at, char c) {
  if (at >= s.size() || s[at] != c)
    return false;
  ++at;
  return true;
}

// Where the message of a line "tag P MM-DD hh:mm:ss[.fff]  pid  tid text"
// begins, or npos when the line has not that form.
size_t message_start(std::string_view l) {
  size_t at = l.find(' ');
  if (at == 0 || at == std::string_view::npos)
    return std::string_view::npos;
  ++at;
  if (at + 2 > l.size() || kPriorityLetters.find(l[at], 2) == std::string_view::npos ||
      l[at + 1] != ' ')
    return std::string_view::npos;
  at += 2;
  const bool stamp = digits(l, at, 2) && literal(l, at, '-') && digits(l, at, 2) &&
                     literal(l, at, ' ') && digits(l, at, 2) && literal(l, at, ':') &&
                     digits(l, at, 2) && literal(l, at, ':') && digits(l, at, 2);
  if (!stamp)
    return std::string_view::npos;
  if (at < l.size() && l[at] == '.') {
    ++at;
    const size_t first = at;
    while (at < l.size() && l[at] >= '0' && l[at] <= '9')
      ++at;
    if (at == first)
      return std::string_view::npos;
  }
  for (int field = 0; field < 2; ++field) {  // pid, tid: blanks, then digits
    const size_t blanks = at;
    while (at < l.size() && l[at] == ' ')
      ++at;
    const size_t first = at;
    while (at < l.size() && l[at] >= '0' && l[at] <= '9')
      ++at;
    if (at == blanks || at == first)
      return std::string_view::npos;
  }
  return literal(l, at, ' ') ? at : std::string_view::npos;
}

// Android 10's host liblog writes "tag P MM-DD hh:mm:ss  pid  tid text";
// a line of another form continues the entry before it.
std::vector<std::string> parse_host_liblog(const std::string& text,
                                           std::vector<log_origin>& origins) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string_view l(text.data() + start, end - start);
    const size_t message = message_start(l);
    if (message != std::string_view::npos) {
      out.emplace_back(l.substr(message));
      out.back() += "\n";
      const size_t blank = l.find(' ');
      const char letter = l[blank + 1];
      origins.push_back(
          {static_cast<int>(kPriorityLetters.find(letter)), std::string(l.substr(0, blank))});
    } else if (!l.empty() && !out.empty()) {
      out.back().append(l) += "\n";
    }
    start = end + 1;
  }
  return out;
}

std::string read_property(const char* key) {
  char value[PROP_VALUE_MAX];
  property_get(key, value, "");
  return value;
}

using clear_fn = void (*)();
using observe_fn = void (*)(lumdo_property_observer);

}  // namespace

struct run_capture::hooks {
  set_logger_fn set_logger = nullptr;
  set_listener_fn set_listener = nullptr;
  observe_fn set_observer = nullptr;
  std::optional<stderr_capture> err;
};

run_capture::run_capture(session_result& out, marker_scan& scan, const capture_settings& how)
    : out_(out), scan_(scan), how_(how), hooks_(std::make_unique<hooks>()) {
  // Properties persist across loads, as on a device: every run starts from
  // none, so that what is set afterwards is what this run wrote (with a
  // library that cannot forget, the verdict's are cleared at least).
  static const auto clear_all =
      reinterpret_cast<clear_fn>(dlsym(RTLD_DEFAULT, "lumdo_platform_standin_clear_properties"));
  if (clear_all != nullptr)
    clear_all();
  else
    for (const char* key : {otp_status_key, otp_status_value_key})
      property_set(key, "");

  static const auto set_observer = reinterpret_cast<observe_fn>(
      dlsym(RTLD_DEFAULT, "lumdo_platform_standin_observe_properties"));
  hooks_->set_observer = set_observer;
  g_writes = &out.property_writes;
  if (set_observer != nullptr)
    set_observer(observe);
  hooks_->set_logger = our_logger_hook();
  hooks_->set_listener = how.markers_from_text ? nullptr : our_listener_hook();
  scan_.clear();
  g_scan = &scan_;
  g_sink = how.log_text ? &out.log : nullptr;
  g_calls = how.log_text && how.log_calls ? &out.log_calls : nullptr;
  g_origins = &out.log_origins;
  if (hooks_->set_listener != nullptr)
    hooks_->set_listener(listen);
  else if (hooks_->set_logger != nullptr)
    hooks_->set_logger(capture);
  if (hooks_->set_logger == nullptr)
    hooks_->err.emplace();
}

run_capture::~run_capture() {
  finish();
}

void run_capture::forget_so_far() {
  out_.log.clear();
  out_.log_calls.clear();
  out_.log_origins.clear();
  scan_.clear();
}

void run_capture::finish() {
  if (finished_)
    return;
  finished_ = true;
  if (hooks_->set_listener != nullptr)
    hooks_->set_listener(nullptr);
  else if (hooks_->set_logger != nullptr)
    hooks_->set_logger(nullptr);
  g_sink = nullptr;
  g_calls = nullptr;
  g_origins = nullptr;
  g_scan = nullptr;
  if (hooks_->set_observer != nullptr)
    hooks_->set_observer(nullptr);
  g_writes = nullptr;
  if (hooks_->err) {
    std::vector<log_origin> origins;
    std::vector<std::string> lines = parse_host_liblog(hooks_->err->finish(), origins);
    // The first line is the opening's, as forget_so_far() drops it.
    if (!lines.empty()) {
      lines.erase(lines.begin());
      origins.erase(origins.begin());
    }
    for (const std::string& l : lines)
      scan_.text(l);
    if (how_.log_text) {
      out_.log = std::move(lines);
      out_.log_origins = std::move(origins);
    }
  }
  out_.markers_seen = scan_.seen();
}

void run_capture::read_verdict() {
  for (const char* key : {otp_status_key, otp_status_value_key}) {
    const std::string value = read_property(key);
    if (!value.empty())
      out_.properties[key] = value;
  }
}

log_source this_process_log_source() {
  return our_logger_hook() != nullptr ? log_source::logger_hook : log_source::stderr_text;
}

char priority_letter(int priority) {
  return priority >= 2 && priority <= 7 ? kPriorityLetters[priority] : '?';
}

}  // namespace otptool
