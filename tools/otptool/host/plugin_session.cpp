#include "host/plugin_session.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "eeprom_lib_descriptor.h"
#include "io/names.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "plugin/status_properties.h"

namespace otptool {

namespace {

std::vector<std::string>* g_sink = nullptr;

void capture(const __android_log_message* m) {
  if (g_sink != nullptr)
    g_sink->emplace_back(m->message != nullptr ? m->message : "");
}

using set_logger_fn = void (*)(__android_logger_function);

// Our stand-in marks itself; any other liblog gets its stderr read instead.
set_logger_fn our_logger_hook() {
  if (dlsym(RTLD_DEFAULT, "lumdo_platform_standin_liblog") == nullptr)
    return nullptr;
  return reinterpret_cast<set_logger_fn>(dlsym(RTLD_DEFAULT, "__android_log_set_logger"));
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
  if (at + 2 > l.size() || std::string_view("VDIWEF").find(l[at]) == std::string_view::npos ||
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
std::vector<std::string> parse_host_liblog(const std::string& text) {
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

// dlerror's text without the path it repeats.
std::string load_error(const std::string& path) {
  const char* e = dlerror();
  std::string text = e != nullptr ? e : "unknown error";
  if (text.rfind(path + ": ", 0) == 0)
    text.erase(0, path.size() + 2);
  return text;
}

}  // namespace

std::string default_plugin_path() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = ".";
  if (n > 0) {
    exe[n] = '\0';
    dir = exe;
    dir = dir.substr(0, dir.rfind('/'));
  }
  // Installed, the plug-in and the platform's stand-ins have a directory of
  // their own (so that no other liblog.so is shadowed); in the build tree
  // they sit in lib/. Both relative to this program: a moved prefix works.
  const std::string installed = dir + "/../lib/otptool/libmmcamera_lumdo_s5k3m3_ondrel_eeprom.so";
  if (access(installed.c_str(), F_OK) == 0)
    return installed;
  return dir + "/../lib/libmmcamera_lumdo_s5k3m3_ondrel_eeprom.so";
}

result<plugin_session> plugin_session::open(const std::string& plugin_path) {
  const log_source source =
      our_logger_hook() != nullptr ? log_source::logger_hook : log_source::stderr_text;
  auto cannot = [](const std::string& path, const std::string& why) {
    return failure{"cannot load plug-in " + quoted_name(path) + ": " + why};
  };
  if (plugin_path.empty())
    return cannot(plugin_path, "an empty path names no plug-in");
  // A path, never a name for the library search path: "x.so" is ./x.so.
  char resolved[PATH_MAX];
  if (realpath(plugin_path.c_str(), resolved) == nullptr)
    return cannot(plugin_path, std::strerror(errno));
  plugin_session session(resolved, source);
  // One run on an empty image proves the entries: it loads, opens, and
  // calls both slots, which stop at their checks.
  if (const result<session_result> proof = session.run({}); !proof)
    return cannot(session.path(), proof.error());
  return session;
}

result<session_result> plugin_session::run(std::span<const uint8_t> image) const {
  std::string problem;
  session_result out;
  out.record = std::make_unique<eeprom_ctrl>();  // value-initialised: every byte 0

  // Properties persist across loads, as on a device: clear ours first, so
  // what is set afterwards is what this run wrote.
  for (const char* key : {otp_status_key, otp_status_value_key})
    property_set(key, "");

  const set_logger_fn set_logger = our_logger_hook();
  g_sink = &out.log;
  if (set_logger != nullptr)
    set_logger(capture);
  std::optional<stderr_capture> err;
  if (set_logger == nullptr)
    err.emplace();

  void* handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  using open_fn = eeprom_lib_descriptor* (*)();
  open_fn open_entry = nullptr;
  const eeprom_lib_descriptor* descriptor = nullptr;
  if (handle == nullptr) {
    problem = load_error(path_);
  } else if ((open_entry = reinterpret_cast<open_fn>(
                  dlsym(handle, "lumdo_s5k3m3_ondrel_eeprom_open_lib"))) == nullptr) {
    problem = "no lumdo_s5k3m3_ondrel_eeprom_open_lib: not this module's plug-in";
  } else if ((descriptor = open_entry()) == nullptr) {
    problem = "its open entry returned no descriptor";
  } else if (descriptor->format_calibration_data == nullptr ||
             descriptor->get_calibration_items == nullptr) {
    problem =
        std::string("its descriptor has no ") +
        (descriptor->format_calibration_data == nullptr ? "formatting" : "calibration items") +
        " entry";
  }
  out.log.clear();  // the open line is not part of the image's report

  if (problem.empty()) {
    eeprom_ctrl* ctrl = out.record.get();
    // The host's record holds a pointer to a buffer it owns; an empty image
    // still gets a valid, if unused, address.
    static const uint8_t kNoBytes[1] = {0};
    ctrl->otp_buffer = const_cast<uint8_t*>(image.empty() ? kNoBytes : image.data());
    ctrl->otp_num_bytes = static_cast<uint32_t>(image.size());
    descriptor->format_calibration_data(ctrl);
    descriptor->get_calibration_items(ctrl);
  }
  if (handle != nullptr)
    dlclose(handle);

  if (set_logger != nullptr)
    set_logger(nullptr);
  g_sink = nullptr;
  if (err) {
    std::vector<std::string> lines = parse_host_liblog(err->finish());
    // Drop the open line, as above.
    if (!lines.empty())
      lines.erase(lines.begin());
    out.log = std::move(lines);
  }
  if (!problem.empty())
    return failure{problem};

  eeprom_ctrl* ctrl = out.record.get();
  out.items = {ctrl->is_wbc, ctrl->is_afc, ctrl->is_lsc,
               ctrl->item_224 | ctrl->item_240 | ctrl->item_244};
  for (const char* key : {otp_status_key, otp_status_value_key}) {
    const std::string value = read_property(key);
    if (!value.empty())
      out.properties[key] = value;
  }
  ctrl->otp_buffer = nullptr;  // the image is the caller's; keep no pointer to it
  return out;
}

}  // namespace otptool
