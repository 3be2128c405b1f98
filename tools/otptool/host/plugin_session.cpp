#include "host/plugin_session.h"

#include "host/sandbox.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "host/arm_host.h"
#include "host/deadline.h"
#include "host/elf_file.h"
#include "host/judging.h"
#include "host/load_screen.h"
#include "host/marker_scan.h"
#include "host/watched_child.h"
#include "io/names.h"
#include "io/printf_string.h"

namespace otptool {

namespace {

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

failure cannot(const std::string& path, const std::string& why) {
  return failure{"cannot load plug-in " + quoted_name(path) + ": " + why};
}

}  // namespace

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
      "%s: %zu byte%s changed, the first at offset %zu (0x%02x to 0x%02x); the host hands that "
      "buffer on",
      kImageWriteWarning, changed, changed == 1 ? "" : "s", first, image[first], after[first]);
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

namespace {

// "x.so" as "/work/x.so": the directory this process is in now, before it.
std::string absolute_name(const std::string& path) {
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr)
    return path;
  std::string whole = std::string(cwd) + "/" + path;
  std::free(cwd);
  return whole;
}

}  // namespace

plugin_session::plugin_session(std::string path, log_source source, const session_options& options)
    : path_(std::move(path)),
      load_path_(path_.empty() || path_[0] == '/' ? path_ : absolute_name(path_)),
      source_(source),
      how_{{options.log_text, options.markers_from_text, options.log_calls}, options.descriptor},
      scan_(std::make_unique<scan_state>()),
      loading_("a fresh load per image") {
  scan_->scan = std::make_unique<marker_scan>(options.markers);
  way_ = fresh_loads(load_path_, *scan_);
}

plugin_session::plugin_session(plugin_session&&) noexcept = default;
plugin_session& plugin_session::operator=(plugin_session&&) noexcept = default;
plugin_session::~plugin_session() = default;

int plugin_session::crash_signal() const {
  return way_->crash_signal();
}

// An open begun: the build screened, its proof running in a watched child.
struct plugin_session::opening::state {
  std::optional<result<plugin_session>> done;  // decided without a proof
  std::unique_ptr<plugin_session> session;
  bool reuse = false;
  std::string fresh_why;
  std::optional<elf_file> facts;
  size_t steps = 0;
  std::optional<watched_steps> proof;
};

plugin_session::opening::opening(std::unique_ptr<state> s) : state_(std::move(s)) {}
plugin_session::opening::opening(opening&&) noexcept = default;
plugin_session::opening& plugin_session::opening::operator=(opening&&) noexcept = default;
plugin_session::opening::~opening() = default;

plugin_session::opening plugin_session::begin_open(const std::string& plugin_path,
                                                   const session_options& options) {
  prepare_filter();  // before the proof's child and the workers are forked
  auto s = std::make_unique<opening::state>();
  if (plugin_path.empty()) {
    s->done = cannot(plugin_path, "an empty path names no plug-in");
    return opening(std::move(s));
  }
  // A path, never a name for the library search path: "x.so" is ./x.so.
  char resolved[PATH_MAX];
  if (realpath(plugin_path.c_str(), resolved) == nullptr) {
    s->done = cannot(plugin_path, std::strerror(errno));
    return opening(std::move(s));
  }
  s->session.reset(new plugin_session(resolved, this_process_log_source(), options));
  plugin_session& session = *s->session;
  const result<elf_file> elf = read_elf(session.path());
  if (elf && !own_machine(*elf)) {
    s->done = open_in_arm_host(std::move(session), *elf, options);
    return opening(std::move(s));
  }
  // Nothing of the build runs in this process: its proofs run in a child
  // that a crash or a hang costs alone (host/watched_child.h).
  s->reuse = options.reuse;
  if (options.reuse) {
    if (!elf)
      s->fresh_why = "its file " + elf.error();
    else if (const std::string why = one_load_ruled_out(*elf); !why.empty())
      s->fresh_why = why;
    else
      s->facts = *elf;
  }
  const std::vector<std::function<step_answer()>> steps = session.proof_steps(options, s->facts);
  s->steps = steps.size();
  s->proof.emplace(watched_steps::start(steps, kJudgeSeconds));
  return opening(std::move(s));
}

result<plugin_session> plugin_session::opening::finish() {
  state& s = *state_;
  if (s.done)
    return std::move(*s.done);
  plugin_session& session = *s.session;
  const watched_outcome proved = s.proof->finish();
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
  if (!s.reuse)
    return std::move(session);
  const std::string why = !s.fresh_why.empty() ? s.fresh_why : proof_failure(proved, s.steps);
  if (!why.empty()) {
    session.loading_ = "a fresh load per image (" + why + ")";
    return std::move(session);
  }
  // The proof held in the child. This process never loads the build: each
  // process that judges with the session (a worker) makes its own load when
  // it first judges, and saves its state then. The load the proof kept
  // told the size of that state.
  const size_t kept_step = (s.steps - 2) / 2 + 1;  // after the empty image and the fresh runs
  const double state_bytes =
      kept_step < proved.texts.size() ? std::strtod(proved.texts[kept_step].c_str(), nullptr) : 0;
  session.loading_ =
      printf_string("one load, %.1f KB of data reset before each image", state_bytes / 1024.0);
  session.fresh_ = std::move(session.way_);
  session.way_ = kept_load::when_first_used(session.path(), *s.facts, *session.scan_);
  session.reused_ = true;
  return std::move(session);
}

result<plugin_session> plugin_session::open(const std::string& plugin_path,
                                            const session_options& options) {
  return begin_open(plugin_path, options).finish();
}

result<plugin_session> plugin_session::open_in_arm_host(plugin_session session, const elf_file& elf,
                                                        const session_options& options) {
  // The target's plug-in is judged in its own host under qemu-arm (where
  // this process is not that host already); any other machine's is refused.
  if (!target_machine(elf) || this_process_is_the_target() || elf.type != 3)
    return cannot(session.path(), "it is " + object_kind(elf) +
                                      "; otptool judges x86-64 plug-ins and, under qemu-arm, "
                                      "32-bit ARM ones");
  result<std::unique_ptr<arm_host>> host = arm_host::start(session.load_path_, options);
  if (!host)
    return cannot(session.path(), host.error());
  session.machine_ = "32-bit ARM";
  session.on_arm_ = true;
  session.source_ = log_source::logger_hook;
  session.loading_ = "in otptool-arm-host under qemu-arm, " + (*host)->loading();
  session.way_ = in_arm_host(session.load_path_, options, std::move(*host));
  return session;
}

std::string plugin_session::proof_failure(const watched_outcome& proved, size_t steps) {
  if (proved.answered < steps && proved.last.code == 0) {
    // Step 0 is the empty image; steps 1 to n judge the proof's images on
    // fresh loads, step n + 1 keeps the load, and the steps after it judge
    // the images on it again.
    const size_t n = (steps - 2) / 2, step = proved.answered;
    const std::string what = step == n + 1 ? std::string("the load kept for every image")
                                           : printf_string("the proof's image %zu of %zu",
                                                           step <= n ? step : step - n - 1, n);
    return what + (proved.out_of_time
                       ? " was not judged within " + std::to_string(kJudgeSeconds) + " s"
                       : " ended the process judging it: " + proved.ended);
  }
  return proved.last.code == kFreshLoads ? proved.last.why : "";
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
  run_settings plain = how_;
  plain.capture = {.log_text = true, .markers_from_text = true};
  for (size_t i = 0; i < images.size(); ++i) {
    steps.push_back([this, fresh, plain, image = images[i]]() -> step_answer {
      result<session_result> run = way_->run(image, plain);
      if (!run)
        return {kCannotLoad, run.error()};
      fresh->push_back(std::move(*run));
      return {};
    });
  }
  auto load = std::make_shared<std::unique_ptr<kept_load>>();
  steps.push_back([this, load, &facts]() -> step_answer {
    result<std::unique_ptr<kept_load>> kept = kept_load::open(load_path_, *facts, *scan_);
    if (!kept)
      return {kFreshLoads, kept.error()};
    *load = std::move(*kept);
    return {0, std::to_string((*load)->state_bytes())};  // for the session's loading()
  });
  run_settings told = how_, quiet = how_;
  told.capture.log_text = true;
  told.capture.log_calls = false;  // lines compared by their text
  quiet.capture.log_text = false;
  for (size_t i = 0; i < images.size(); ++i) {
    steps.push_back(
        [load, fresh, told, quiet, image = images[i], i, n = images.size()]() -> step_answer {
          const result<session_result> again = (*load)->run(image, told);
          const result<session_result> still = (*load)->run(image, quiet);
          if (!again || !still)
            return {kCannotLoad, !again ? again.error() : still.error()};
          const session_result& first = (*fresh)[i];
          if (!same_run(first, *again) || first.markers_seen != still->markers_seen)
            return {kFreshLoads,
                    printf_string("the proof's image %zu of %zu was judged differently", i + 1, n)};
          return {};
        });
  }
  return steps;
}

result<session_result> plugin_session::run(std::span<const uint8_t> image) const {
  return way_->run(image, how_);
}

void plugin_session::judge_next(std::span<const uint8_t> image) const {
  way_->judge_next(image);
}

result<session_result> plugin_session::run_fresh(std::span<const uint8_t> image) const {
  return (fresh_ != nullptr ? fresh_ : way_)->run(image, how_);
}

}  // namespace otptool
