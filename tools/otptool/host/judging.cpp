#include "host/judging.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "eeprom_lib_descriptor.h"
#include "host/arm_host.h"
#include "host/marker_scan.h"
#include "host/sandbox.h"
#include "host/writable_state.h"

namespace otptool {

namespace {

using open_fn = eeprom_lib_descriptor* (*)();
constexpr char kOpenEntry[] = "lumdo_s5k3m3_ondrel_eeprom_open_lib";

// dlerror's text without the path it repeats.
std::string load_error(const std::string& path) {
  const char* e = dlerror();
  std::string text = e != nullptr ? e : "unknown error";
  if (text.rfind(path + ": ", 0) == 0)
    text.erase(0, path.size() + 2);
  return text;
}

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

// The loads kept in this process, by handle: a fresh load of a plug-in that
// another session keeps loaded is no fresh load (dlopen hands out the one
// copy), so it starts from that copy's saved state instead.
std::map<void*, const writable_state*>& kept_states() {
  static std::map<void*, const writable_state*> states;
  return states;
}

// The run's own copy of the image: one buffer for every run in this
// process, so that two builds judging the same image see it at the same
// address (a line that prints it is then the same call in both); grown to
// the largest image yet, and all of it past the image cleared, so that
// nothing of another image, nor anything written past the end in another
// run, is there.
class image_buffer {
 public:
  uint8_t* hold(std::span<const uint8_t> image) {
    if (image.size() > capacity_ || bytes_ == nullptr) {
      capacity_ = std::max<size_t>(image.size(), 1);
      bytes_ = std::make_unique<uint8_t[]>(capacity_);
    }
    std::copy(image.begin(), image.end(), bytes_.get());
    std::fill(bytes_.get() + image.size(), bytes_.get() + capacity_, uint8_t{0});
    return bytes_.get();
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_ = 0;
};

image_buffer& run_image() {
  static image_buffer buffer;
  return buffer;
}

// How a run in this process gets the plug-in as it was right after loading
// (its open entry, or why not), and lets go of it afterwards.
struct plugin_load {
  virtual ~plugin_load() = default;
  virtual open_fn acquire(std::string& problem) = 0;
  virtual void release() = 0;
};

// Opens the plug-in through its entry: why it cannot judge an image, or "".
std::string open_problem(open_fn open_entry, const eeprom_lib_descriptor*& descriptor) {
  if (open_entry == nullptr)
    return std::string("no ") + kOpenEntry + ": not this module's plug-in";
  if ((descriptor = open_entry()) == nullptr)
    return "its open entry returned no descriptor";
  if (descriptor->format_calibration_data == nullptr)
    return "its descriptor has no formatting entry";
  if (descriptor->get_calibration_items == nullptr)
    return "its descriptor has no calibration items entry";
  return "";
}

result<session_result> run_in_process(plugin_load& load, marker_scan& scan,
                                      std::span<const uint8_t> image, const run_settings& how) {
  std::string problem;
  session_result out;
  out.record = std::make_unique<eeprom_ctrl>();  // value-initialised: every byte 0
  run_capture capture(out, scan, how.capture);
  const open_fn open_entry = load.acquire(problem);
  const eeprom_lib_descriptor* descriptor = nullptr;
  if (problem.empty())
    problem = open_problem(open_entry, descriptor);
  // The open line is not part of the image's report.
  capture.forget_so_far();
  take_build_output();
  if (how.descriptor && descriptor != nullptr)
    out.descriptor = view_of(*descriptor);

  if (problem.empty()) {
    eeprom_ctrl* ctrl = out.record.get();
    // The host's record holds a pointer to a buffer it owns: here a copy
    // of the image for this run alone, so that what the plug-in writes into
    // it reaches neither the caller's bytes nor another run; an empty image
    // still gets a valid, if unused, address.
    uint8_t* own = run_image().hold(image);
    ctrl->otp_buffer = own;
    out.image_address = reinterpret_cast<uintptr_t>(own);
    ctrl->otp_num_bytes = static_cast<uint32_t>(image.size());
    descriptor->format_calibration_data(ctrl);
    descriptor->get_calibration_items(ctrl);
    if (!std::equal(image.begin(), image.end(), own))
      out.image_after.emplace(own, own + image.size());
  }
  load.release();
  capture.finish();
  out.output = take_build_output();
  if (!problem.empty())
    return failure{problem};

  eeprom_ctrl* ctrl = out.record.get();
  out.items = {ctrl->is_wbc, ctrl->is_afc, ctrl->is_lsc,
               ctrl->item_224 | ctrl->item_240 | ctrl->item_244};
  capture.read_verdict();
  ctrl->otp_buffer = nullptr;  // the image is the caller's; keep no pointer to it
  return out;
}

class fresh_load final : public plugin_load {
 public:
  fresh_load(const std::string& path, scan_state& scan) : path_(path), scan_(scan) {}
  open_fn acquire(std::string& problem) override {
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      problem = load_error(path_);
      return nullptr;
    }
    if (const auto k = kept_states().find(handle_); k != kept_states().end())
      k->second->restore();
    return reinterpret_cast<open_fn>(dlsym(handle_, kOpenEntry));
  }
  void release() override {
    if (handle_ == nullptr)
      return;
    dlclose(handle_);
    handle_ = nullptr;
    scan_.scan->forget();  // its formats may come back elsewhere
    scan_.trusts = false;
  }

 private:
  const std::string& path_;
  scan_state& scan_;
  void* handle_ = nullptr;
};

class fresh_judging final : public judging {
 public:
  fresh_judging(std::string path, scan_state& scan) : path_(std::move(path)), scan_(scan) {}
  result<session_result> run(std::span<const uint8_t> image, const run_settings& how) override {
    fresh_load load(path_, scan_);
    return run_in_process(load, *scan_.scan, image, how);
  }

 private:
  std::string path_;
  scan_state& scan_;
};

class restored_load final : public plugin_load {
 public:
  restored_load(const writable_state& state, void* open_entry, scan_state& scan)
      : state_(state), open_entry_(open_entry), scan_(scan) {}
  open_fn acquire(std::string&) override {
    state_.restore();  // as it was right after loading
    if (!scan_.trusts)
      scan_.scan->trust(state_.read_only());
    scan_.trusts = true;
    return reinterpret_cast<open_fn>(open_entry_);
  }
  void release() override {}

 private:
  const writable_state& state_;
  void* open_entry_;
  scan_state& scan_;
};

class arm_judging final : public judging {
 public:
  arm_judging(std::string path, const session_options& options, std::unique_ptr<arm_host> host)
      : path_(std::move(path)), options_(options), host_(std::move(host)) {}
  result<session_result> run(std::span<const uint8_t> image, const run_settings&) override {
    // A worker inherits its parent's host: it starts its own.
    if (host_ == nullptr || host_->owner() != getpid()) {
      if (host_ != nullptr)
        host_->abandon();
      host_.reset();
      result<std::unique_ptr<arm_host>> host = arm_host::start(path_, options_);
      if (!host)
        return failure{host.error()};
      host_ = std::move(*host);
    }
    result<session_result> run = host_->run(image, next_);
    next_.clear();
    crash_signal_ = host_->crash_signal();
    if (!run && crash_signal_ != 0)
      host_.reset();  // the next image gets a new host
    return run;
  }
  int crash_signal() const override { return crash_signal_; }
  void judge_next(std::span<const uint8_t> image) override {
    next_.assign(image.begin(), image.end());
  }

 private:
  std::string path_;
  session_options options_;
  std::unique_ptr<arm_host> host_;
  int crash_signal_ = 0;
  std::vector<uint8_t> next_;  // the next run's image, sent behind the coming one
};

}  // namespace

std::unique_ptr<judging> fresh_loads(const std::string& path, scan_state& scan) {
  return std::make_unique<fresh_judging>(path, scan);
}

result<std::unique_ptr<kept_load>> kept_load::open(const std::string& path, const elf_file& facts,
                                                   scan_state& scan) {
  std::unique_ptr<kept_load> load(new kept_load(path, facts, scan));
  if (result<void> loaded = load->load(); !loaded)
    return failure{loaded.error()};
  return load;
}

std::unique_ptr<kept_load> kept_load::when_first_used(const std::string& path,
                                                      const elf_file& facts, scan_state& scan) {
  return std::unique_ptr<kept_load>(new kept_load(path, facts, scan));
}

kept_load::kept_load(const std::string& path, const elf_file& facts, scan_state& scan)
    : path_(path), facts_(facts), scan_(scan) {}

result<void> kept_load::load() {
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr)
    return failure{load_error(path_)};
  open_entry_ = dlsym(handle_, kOpenEntry);
  // Another session may hold this plug-in already (dlopen hands out its
  // copy): its state as loaded is the one saved there.
  const auto held = kept_states().find(handle_);
  result<writable_state> saved = held != kept_states().end()
                                     ? result<writable_state>(*held->second)
                                     : writable_state::capture(handle_, facts_);
  if (!saved)
    return failure{saved.error()};
  state_ = std::make_unique<writable_state>(std::move(*saved));
  kept_states()[handle_] = state_.get();
  return {};
}

kept_load::~kept_load() {
  if (state_)
    kept_states().erase(handle_);
  if (handle_ != nullptr)
    dlclose(handle_);
}

result<session_result> kept_load::run(std::span<const uint8_t> image, const run_settings& how) {
  if (state_ == nullptr) {
    if (handle_ != nullptr)
      return failure{"its load could not be kept"};
    if (result<void> loaded = load(); !loaded)
      return failure{loaded.error()};
  }
  restored_load load(*state_, open_entry_, scan_);
  return run_in_process(load, *scan_.scan, image, how);
}

size_t kept_load::state_bytes() const {
  return state_ != nullptr ? state_->size() : 0;
}

std::unique_ptr<judging> in_arm_host(const std::string& path, const session_options& options,
                                     std::unique_ptr<arm_host> started) {
  return std::make_unique<arm_judging>(path, options, std::move(started));
}

}  // namespace otptool
