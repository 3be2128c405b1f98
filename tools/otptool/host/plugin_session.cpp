#include "host/plugin_session.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "eeprom_lib_descriptor.h"
#include "host/arm_host.h"
#include "host/deadline.h"
#include "host/elf_file.h"
#include "host/marker_scan.h"
#include "host/watched_child.h"
#include "host/writable_state.h"
#include "io/names.h"
#include "io/printf_string.h"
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

// Formats the line when its text is kept, as liblog would (1024 bytes),
// and finds the markers from its format and arguments.
void listen(int priority, const char* tag, const char* fmt, va_list ap) {
  if (g_sink != nullptr && fmt != nullptr) {
    g_origins->push_back({priority, tag != nullptr ? tag : ""});
    char text[1024];
    va_list copy;
    va_copy(copy, ap);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(text, sizeof text, fmt, copy);
#pragma GCC diagnostic pop
    va_end(copy);
    g_sink->emplace_back(text);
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

// dlerror's text without the path it repeats.
std::string load_error(const std::string& path) {
  const char* e = dlerror();
  std::string text = e != nullptr ? e : "unknown error";
  if (text.rfind(path + ": ", 0) == 0)
    text.erase(0, path.size() + 2);
  return text;
}

}  // namespace

namespace {

std::string slot_target(const void* p) {
  if (p == nullptr)
    return "(null)";
  Dl_info info{};
  if (dladdr(p, &info) == 0 || info.dli_sname == nullptr || info.dli_saddr != p)
    return "(an address in no library's symbols)";
  return info.dli_sname;
}

session_result::descriptor_view view_of(const eeprom_lib_descriptor& d) {
  session_result::descriptor_view v;
  const void* slots[] = {reinterpret_cast<const void*>(d.get_calibration_items),
                         reinterpret_cast<const void*>(d.format_calibration_data),
                         reinterpret_cast<const void*>(d.autofocus_calibration),
                         reinterpret_cast<const void*>(d.whitebalance_calibration),
                         reinterpret_cast<const void*>(d.lensshading_calibration)};
  for (size_t i = 0; i < v.slots.size(); ++i)
    v.slots[i] = slot_target(slots[i]);
  v.words.assign(std::begin(d.words), std::end(d.words));
  return v;
}

}  // namespace

char priority_letter(int priority) {
  return priority >= 2 && priority <= 7 ? kPriorityLetters[priority] : '?';
}

std::string image_write_finding(std::span<const uint8_t> image, const session_result& run) {
  if (!run.image_after || run.image_after->size() != image.size())
    return "";
  const std::vector<uint8_t>& after = *run.image_after;
  size_t changed = 0, first = image.size();
  for (size_t i = 0; i < image.size(); ++i) {
    if (after[i] != image[i]) {
      ++changed;
      first = std::min(first, i);
    }
  }
  if (changed == 0)
    return "";
  return printf_string(
      "the plug-in wrote into the image it was given: %zu byte%s changed, the first at offset "
      "%zu (0x%02x to 0x%02x); the host hands that buffer on",
      changed, changed == 1 ? "" : "s", first, image[first], after[first]);
}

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

using open_fn = eeprom_lib_descriptor* (*)();
constexpr char kOpenEntry[] = "lumdo_s5k3m3_ondrel_eeprom_open_lib";

namespace {

// The loads kept in this process, by handle: a fresh load of a plug-in that
// another session keeps loaded is no fresh load (dlopen hands out the one
// copy), so it starts from that copy's saved state instead.
std::map<void*, const writable_state*>& kept_states() {
  static std::map<void*, const writable_state*> states;
  return states;
}

}  // namespace

struct plugin_session::kept {
  void* handle = nullptr;
  open_fn open_entry = nullptr;
  std::optional<writable_state> state;
  void keep() { kept_states()[handle] = &*state; }
  // Loads the plug-in and saves its writable data as loaded; why it cannot
  // be kept, or "".
  std::string open(const std::string& path, const elf_file& facts) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
      return load_error(path);
    open_entry = reinterpret_cast<open_fn>(dlsym(handle, kOpenEntry));
    // Another session may hold this plug-in already (dlopen hands out its
    // copy): its state as loaded is the one saved there.
    const auto held = kept_states().find(handle);
    result<writable_state> saved = held != kept_states().end()
                                       ? result<writable_state>(*held->second)
                                       : writable_state::capture(handle, facts);
    if (!saved)
      return saved.error();
    state = std::move(*saved);
    keep();
    return "";
  }
  ~kept() {
    if (state)
      kept_states().erase(handle);
    if (handle != nullptr)
      dlclose(handle);
  }
};

namespace {

// What a plug-in must not take from other libraries for one load to serve
// every image: state it would keep outside its own data.
constexpr const char* kStatefulImports[] = {
    "malloc",
    "calloc",
    "realloc",
    "free",
    "reallocarray",
    "posix_memalign",
    "aligned_alloc",
    "memalign",
    "valloc",
    "strdup",
    "strndup",
    "mmap",
    "mmap64",
    "sbrk",
    "brk",
    "pthread_create",
    "pthread_key_create",
    "__cxa_atexit",
    "atexit",
    "__cxa_thread_atexit_impl",
    "__tls_get_addr",
    "dlopen",
    "fopen",
    "fopen64",
    "open",
    "open64",
    "openat",
    "socket",
    "setenv",
    "putenv",
    "signal",
    "sigaction",
};

// The libraries a plug-in may need for one load to serve every image: the
// C library and the platform's, which this tool supplies itself and whose
// state a run leaves as it found it (properties are cleared before each
// run, the logger is the tool's). A library of the build's own may keep
// state the reset of the plug-in's data does not cover.
constexpr const char* kPlatformLibraries[] = {
    "libc.so",   "libc.so.6",    "libm.so",
    "libm.so.6", "libdl.so",     "libdl.so.2",
    "liblog.so", "libcutils.so", "libmmcamera_eeprom_util.so"};

// Whether this process holds `lib` already, loaded before any plug-in (its
// own runtime: a sanitizer's, say), so that it is the tool's, not the build's.
bool held_by_the_tool(const std::string& lib) {
  void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr)
    return false;
  dlclose(handle);
  return true;
}

// Why `facts` rules one load out, or "".
std::string stateful_import(const elf_file& facts) {
  for (const std::string& lib : facts.needed) {
    if (std::find(std::begin(kPlatformLibraries), std::end(kPlatformLibraries), lib) ==
            std::end(kPlatformLibraries) &&
        !held_by_the_tool(lib))
      return "it needs " + lib + ", whose state a reset of the plug-in's own data does not cover";
  }
  for (const char* name : kStatefulImports) {
    if (facts.takes(name))
      return std::string("it imports ") + name;
  }
  for (const std::string& name : facts.imports) {
    if (name.rfind("_Znw", 0) == 0 || name.rfind("_Zna", 0) == 0)
      return "it imports operator new";
  }
  return "";
}

// The machine this process runs, and so loads plug-ins for.
#if defined(__x86_64__)
constexpr uint16_t kOwnMachine = 62;
constexpr unsigned kOwnBits = 64;
#elif defined(__arm__)
constexpr uint16_t kOwnMachine = 40;
constexpr unsigned kOwnBits = 32;
#elif defined(__aarch64__)
constexpr uint16_t kOwnMachine = 183;
constexpr unsigned kOwnBits = 64;
#else
constexpr uint16_t kOwnMachine = 0;
constexpr unsigned kOwnBits = 0;
#endif

bool own_machine(const elf_file& f) {
  return f.machine == kOwnMachine && f.bits == kOwnBits && f.little_endian;
}

bool target_machine(const elf_file& f) {
  return f.machine == 40 && f.bits == 32 && f.little_endian;
}

// "a 64-bit ARM shared object", "a big-endian 32-bit ARM shared object".
std::string object_kind(const elf_file& f) {
  std::string kind = f.little_endian ? "" : "big-endian ";
  kind += machine_name(f);
  const bool vowel = std::strchr("aeiouAEIOU8", kind[0]) != nullptr;
  return std::string(vowel ? "an " : "a ") + kind +
         (f.type == 3 ? " shared object" : " ELF file that is no shared object");
}

// Everything a run leaves that the tool reads, compared.
// The log of a run with the address of the image's copy, the run's own and
// not the build's, as %p prints it, left out.
std::vector<std::string> log_without_address(const session_result& r) {
  std::vector<std::string> log = r.log;
  const std::string address = printf_string("%p", reinterpret_cast<void*>(r.image_address));
  for (std::string& l : log) {
    for (size_t at = l.find(address); at != std::string::npos; at = l.find(address, at))
      l.erase(at, address.size());
  }
  return log;
}

// Whether two runs of one image judged it alike: everything the build
// wrote and said, but where the image's copy lay.
bool same_run(const session_result& a, const session_result& b) {
  eeprom_ctrl ra = *a.record, rb = *b.record;
  ra.otp_buffer = rb.otp_buffer = nullptr;
  return log_without_address(a) == log_without_address(b) && a.log_origins == b.log_origins &&
         a.markers_seen == b.markers_seen && a.properties == b.properties &&
         a.items.is_wbc == b.items.is_wbc && a.items.is_afc == b.items.is_afc &&
         a.items.is_lsc == b.items.is_lsc && a.items.others == b.items.others &&
         std::memcmp(&ra, &rb, sizeof(eeprom_ctrl)) == 0;
}

}  // namespace

plugin_session::plugin_session(std::string path, log_source source, const session_options& options)
    : path_(std::move(path)),
      source_(source),
      log_text_(options.log_text),
      markers_from_text_(options.markers_from_text),
      descriptor_(options.descriptor),
      scan_(std::make_unique<marker_scan>(options.markers)),
      loading_("a fresh load per image") {}

plugin_session::plugin_session(plugin_session&&) noexcept = default;
plugin_session& plugin_session::operator=(plugin_session&&) noexcept = default;
plugin_session::~plugin_session() = default;

bool plugin_session::reused() const {
  return kept_ != nullptr;
}

result<plugin_session> plugin_session::open(const std::string& plugin_path,
                                            const session_options& options) {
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
  plugin_session session(resolved, source, options);
  // A plug-in for another machine: the target's is judged in its own host
  // under qemu-arm (where this process is not that host already); any
  // other is refused.
  if (const result<elf_file> elf = read_elf(session.path()); elf && !own_machine(*elf)) {
    if (!target_machine(*elf) || kOwnMachine == 40 || elf->type != 3)
      return cannot(session.path(), "it is " + object_kind(*elf) +
                                        "; otptool judges x86-64 plug-ins and, under qemu-arm, "
                                        "32-bit ARM ones");
    session.machine_ = "32-bit ARM";
    session.source_ = log_source::logger_hook;
    session.arm_options_ = std::make_unique<session_options>(options);
    result<std::unique_ptr<arm_host>> host = arm_host::start(session.path(), options);
    if (!host)
      return cannot(session.path(), host.error());
    session.loading_ = "in otptool-arm-host under qemu-arm, " + (*host)->loading();
    session.arm_ = std::move(*host);
    return session;
  }
  // Nothing of the build runs in this process: its proofs run in a child
  // that a crash or a hang costs alone (host/watched_child.h).
  std::string fresh_why;
  std::optional<elf_file> facts;
  if (options.reuse) {
    result<elf_file> read = read_elf(session.path());
    if (!read)
      fresh_why = "its file " + read.error();
    else if (const std::string why = stateful_import(*read); !why.empty())
      fresh_why = why;
    else
      facts = std::move(*read);
  }
  std::vector<std::function<step_answer()>> steps = session.proof_steps(options, facts);
  const watched_outcome proved = run_watched(steps, kJudgeSeconds);
  // The first step, one run on an empty image, proves that it loads.
  if (proved.answered == 0) {
    return cannot(session.path(),
                  proved.out_of_time
                      ? "it did not return from judging an image within " +
                            std::to_string(kJudgeSeconds) + " s"
                      : "its process was " + proved.ended + " judging an empty image");
  }
  if (proved.last.code == kCannotLoad)
    return cannot(session.path(), proved.last.why);
  if (!options.reuse)
    return session;

  auto fresh_each = [&session](const std::string& why) {
    session.loading_ = "a fresh load per image (" + why + ")";
    return std::move(session);
  };
  if (!fresh_why.empty())
    return fresh_each(fresh_why);
  if (proved.answered < steps.size() && proved.last.code == 0) {
    // Step 0 is the empty image; steps 1 to n judge the proof's images on
    // fresh loads, step n + 1 keeps the load, and the steps after it judge
    // the images on it again.
    const size_t n = (steps.size() - 2) / 2, step = proved.answered;
    const std::string what = step == n + 1 ? std::string("the load kept for every image")
                                           : printf_string("the proof's image %zu of %zu",
                                                           step <= n ? step : step - n - 1, n);
    return fresh_each(what + (proved.out_of_time
                                  ? " was not judged within " + std::to_string(kJudgeSeconds) + " s"
                                  : " ended the process judging it: " + proved.ended));
  }
  if (proved.last.code == kFreshLoads)
    return fresh_each(proved.last.why);

  // The proof held in the child: this process keeps a load of its own, as
  // loaded, and never runs it (the workers do, each from the state saved).
  auto load = std::make_unique<kept>();
  if (const std::string why = load->open(session.path(), *facts); !why.empty())
    return fresh_each(why);
  session.loading_ = printf_string("one load, %.1f KB of data reset before each image",
                                   static_cast<double>(load->state->size()) / 1024.0);
  session.kept_ = std::move(load);
  return session;
}

std::vector<std::function<step_answer()>> plugin_session::proof_steps(
    const session_options& options, const std::optional<elf_file>& facts) {
  std::vector<std::function<step_answer()>> steps;
  // One run on an empty image proves the entries: it loads, opens, and
  // calls both slots, which stop at their checks.
  steps.push_back([this]() -> step_answer {
    if (const result<session_result> proof = run_fresh({}); !proof)
      return {kCannotLoad, proof.error()};
    return {};
  });
  if (!options.reuse || !facts)
    return steps;
  // The proof: each image judged on a fresh load first, while nothing else
  // of this session holds the plug-in, so that dlopen maps a new copy (the
  // plain path: liblog formats every line, the markers found in its text);
  // then the images judged one after the other on one kept load, reset
  // before each, so that whatever the reset misses of one meets the next.
  std::vector<std::vector<uint8_t>> images = options.proof_images;
  images.emplace_back();
  auto fresh = std::make_shared<std::vector<session_result>>();
  for (size_t i = 0; i < images.size(); ++i) {
    steps.push_back([this, fresh, image = images[i]]() -> step_answer {
      const bool text = log_text_, from_text = markers_from_text_;
      log_text_ = markers_from_text_ = true;
      result<session_result> run = run_with(nullptr, image);
      log_text_ = text;
      markers_from_text_ = from_text;
      if (!run)
        return {kCannotLoad, run.error()};
      fresh->push_back(std::move(*run));
      return {};
    });
  }
  auto load = std::make_shared<std::unique_ptr<kept>>();
  steps.push_back([this, load, &facts]() -> step_answer {
    *load = std::make_unique<kept>();
    if (const std::string why = (*load)->open(path_, *facts); !why.empty())
      return {kFreshLoads, why};
    return {};
  });
  for (size_t i = 0; i < images.size(); ++i) {
    steps.push_back([this, load, fresh, image = images[i], i, n = images.size()]() -> step_answer {
      const bool text = log_text_;
      log_text_ = true;
      const result<session_result> again = run_with(load->get(), image);
      log_text_ = false;
      const result<session_result> quiet = run_with(load->get(), image);
      log_text_ = text;
      if (!again || !quiet)
        return {kCannotLoad, !again ? again.error() : quiet.error()};
      const session_result& first = (*fresh)[i];
      if (!same_run(first, *again) || first.markers_seen != quiet->markers_seen)
        return {kFreshLoads,
                printf_string("the proof's image %zu of %zu was judged differently", i + 1, n)};
      return {};
    });
  }
  return steps;
}

result<session_result> plugin_session::run(std::span<const uint8_t> image) const {
  return run_with(kept_.get(), image);
}

result<session_result> plugin_session::run_fresh(std::span<const uint8_t> image) const {
  return run_with(nullptr, image);
}

result<session_result> plugin_session::run_with(kept* load, std::span<const uint8_t> image) const {
  if (arm_options_ != nullptr) {
    // A worker inherits its parent's host: it starts its own.
    if (arm_ == nullptr || arm_->owner() != getpid()) {
      if (arm_ != nullptr)
        arm_->abandon();
      arm_.reset();
      result<std::unique_ptr<arm_host>> host = arm_host::start(path_, *arm_options_);
      if (!host)
        return failure{host.error()};
      arm_ = std::move(*host);
    }
    result<session_result> run = arm_->run(image);
    crash_signal_ = arm_->crash_signal();
    if (!run && crash_signal_ != 0)
      arm_.reset();  // the next image gets a new host
    return run;
  }
  std::string problem;
  session_result out;
  out.record = std::make_unique<eeprom_ctrl>();  // value-initialised: every byte 0

  // Properties persist across loads, as on a device: every run starts from
  // none, so that what is set afterwards is what this run wrote, and
  // nothing a build wrote judging one image is there when it judges the
  // next (with a library that cannot forget, ours are cleared at least).
  using clear_fn = void (*)();
  static const auto clear_all =
      reinterpret_cast<clear_fn>(dlsym(RTLD_DEFAULT, "lumdo_platform_standin_clear_properties"));
  if (clear_all != nullptr)
    clear_all();
  else
    for (const char* key : {otp_status_key, otp_status_value_key})
      property_set(key, "");

  using observe_fn = void (*)(lumdo_property_observer);
  static const auto set_observer = reinterpret_cast<observe_fn>(
      dlsym(RTLD_DEFAULT, "lumdo_platform_standin_observe_properties"));
  g_writes = &out.property_writes;
  if (set_observer != nullptr)
    set_observer(observe);
  const set_logger_fn set_logger = our_logger_hook();
  const set_listener_fn set_listener = markers_from_text_ ? nullptr : our_listener_hook();
  scan_->clear();
  g_scan = scan_.get();
  g_sink = log_text_ ? &out.log : nullptr;
  g_origins = &out.log_origins;
  if (set_listener != nullptr)
    set_listener(listen);
  else if (set_logger != nullptr)
    set_logger(capture);
  std::optional<stderr_capture> err;
  if (set_logger == nullptr)
    err.emplace();

  void* handle = nullptr;
  open_fn open_entry = nullptr;
  if (load != nullptr) {
    load->state->restore();  // as it was right after loading
    if (!scan_trusts_)
      scan_->trust(load->state->read_only());
    scan_trusts_ = true;
    handle = load->handle;
    open_entry = load->open_entry;
  } else if ((handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL)) != nullptr) {
    if (const auto k = kept_states().find(handle); k != kept_states().end())
      k->second->restore();
    open_entry = reinterpret_cast<open_fn>(dlsym(handle, kOpenEntry));
  }
  const eeprom_lib_descriptor* descriptor = nullptr;
  if (handle == nullptr) {
    problem = load_error(path_);
  } else if (open_entry == nullptr) {
    problem = std::string("no ") + kOpenEntry + ": not this module's plug-in";
  } else if ((descriptor = open_entry()) == nullptr) {
    problem = "its open entry returned no descriptor";
  } else if (descriptor->format_calibration_data == nullptr ||
             descriptor->get_calibration_items == nullptr) {
    problem =
        std::string("its descriptor has no ") +
        (descriptor->format_calibration_data == nullptr ? "formatting" : "calibration items") +
        " entry";
  }
  // The open line is not part of the image's report.
  out.log.clear();
  out.log_origins.clear();
  scan_->clear();
  if (descriptor_ && descriptor != nullptr)
    out.descriptor = view_of(*descriptor);

  if (problem.empty()) {
    eeprom_ctrl* ctrl = out.record.get();
    // The host's record holds a pointer to a buffer it owns: here a copy
    // of the image for this run alone, so that what the plug-in writes into
    // it reaches neither the caller's bytes nor another run; an empty image
    // still gets a valid, if unused, address.
    std::vector<uint8_t> own(image.begin(), image.end());
    uint8_t no_bytes[1] = {0};
    ctrl->otp_buffer = own.empty() ? no_bytes : own.data();
    out.image_address = reinterpret_cast<uintptr_t>(ctrl->otp_buffer);
    ctrl->otp_num_bytes = static_cast<uint32_t>(image.size());
    descriptor->format_calibration_data(ctrl);
    descriptor->get_calibration_items(ctrl);
    if (!std::equal(own.begin(), own.end(), image.begin()))
      out.image_after = std::move(own);
  }
  if (handle != nullptr && load == nullptr) {
    dlclose(handle);
    scan_->forget();  // its formats may come back elsewhere
    scan_trusts_ = false;
  }

  if (set_listener != nullptr)
    set_listener(nullptr);
  else if (set_logger != nullptr)
    set_logger(nullptr);
  g_sink = nullptr;
  g_origins = nullptr;
  g_scan = nullptr;
  if (set_observer != nullptr)
    set_observer(nullptr);
  g_writes = nullptr;
  if (err) {
    std::vector<log_origin> origins;
    std::vector<std::string> lines = parse_host_liblog(err->finish(), origins);
    // Drop the open line, as above.
    if (!lines.empty()) {
      lines.erase(lines.begin());
      origins.erase(origins.begin());
    }
    for (const std::string& l : lines)
      scan_->text(l);
    if (log_text_) {
      out.log = std::move(lines);
      out.log_origins = std::move(origins);
    }
  }
  out.markers_seen = scan_->seen();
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
