#include "tools/otptool/plugin_session.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>

#include "eeprom_lib_descriptor.h"
#include "platform/log.h"
#include "platform/properties.h"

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

// Android 10's host liblog writes "tag P MM-DD hh:mm:ss  pid  tid text".
std::vector<std::string> parse_host_liblog(const std::string& text) {
  static const std::regex line(
      R"(^\S+ [VDIWEF] \d\d-\d\d \d\d:\d\d:\d\d(?:\.\d+)?\s+\d+\s+\d+ (.*)$)");
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string l = text.substr(start, end - start);
    std::smatch m;
    if (std::regex_match(l, m, line)) {
      out.push_back(m[1].str() + "\n");
    } else if (!l.empty() && !out.empty()) {
      out.back() += l + "\n";  // a continuation of the previous entry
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
  return dir + "/../lib/libmmcamera_lumdo_s5k3m3_ondrel_eeprom.so";
}

plugin_session::plugin_session(std::string plugin_path) : path_(std::move(plugin_path)) {
  source_ = our_logger_hook() != nullptr ? log_source::logger_hook : log_source::stderr_text;
  void* handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error_ = dlerror();
    return;
  }
  if (dlsym(handle, "lumdo_s5k3m3_ondrel_eeprom_open_lib") == nullptr) {
    error_ = path_ + ": no lumdo_s5k3m3_ondrel_eeprom_open_lib: not this module's plug-in";
  }
  dlclose(handle);
}

std::optional<session_result> plugin_session::run(std::span<const uint8_t> image) {
  if (!error_.empty())
    return std::nullopt;
  session_result result;
  result.record = std::make_unique<eeprom_ctrl>();
  std::memset(result.record.get(), 0, sizeof(eeprom_ctrl));

  // Properties persist across loads, as on a device: clear ours first, so
  // what is set afterwards is what this run wrote.
  for (const char* key : {kStatusKey, kStatusValueKey})
    property_set(key, "");

  const set_logger_fn set_logger = our_logger_hook();
  g_sink = &result.log;
  if (set_logger != nullptr)
    set_logger(capture);
  std::optional<stderr_capture> err;
  if (set_logger == nullptr)
    err.emplace();

  void* handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (err)
      err->finish();
    error_ = dlerror();
    g_sink = nullptr;
    return std::nullopt;
  }
  using open_fn = eeprom_lib_descriptor* (*)();
  auto open = reinterpret_cast<open_fn>(dlsym(handle, "lumdo_s5k3m3_ondrel_eeprom_open_lib"));
  const eeprom_lib_descriptor* descriptor = open();
  result.log.clear();  // the open line is not part of the image's report

  eeprom_ctrl* ctrl = result.record.get();
  // The host's record holds a pointer to a buffer it owns; an empty image
  // still gets a valid, if unused, address.
  static const uint8_t kNoBytes[1] = {0};
  ctrl->otp_buffer = const_cast<uint8_t*>(image.empty() ? kNoBytes : image.data());
  ctrl->otp_num_bytes = static_cast<uint32_t>(image.size());
  descriptor->format_calibration_data(ctrl);
  descriptor->get_calibration_items(ctrl);
  dlclose(handle);

  if (set_logger != nullptr)
    set_logger(nullptr);
  g_sink = nullptr;
  if (err) {
    std::vector<std::string> lines = parse_host_liblog(err->finish());
    // Drop the open line, as above.
    if (!lines.empty())
      lines.erase(lines.begin());
    result.log = std::move(lines);
  }

  result.items = {ctrl->is_wbc, ctrl->is_afc, ctrl->is_lsc,
                  ctrl->item_224 | ctrl->item_240 | ctrl->item_244};
  for (const char* key : {kStatusKey, kStatusValueKey}) {
    const std::string value = read_property(key);
    if (!value.empty())
      result.properties[key] = value;
  }
  ctrl->otp_buffer = nullptr;  // the image is the caller's; keep no pointer to it
  return result;
}

}  // namespace otptool
