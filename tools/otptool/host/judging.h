// The three ways a session judges an image, chosen once when it opens: a
// fresh load of the plug-in per image (dlopen, run, dlclose), one load kept
// and its writable data put back before each image, or the ARM host under
// qemu-arm. The first two run the plug-in in this process exactly as the
// camera host does: open it, format the image's own copy through the
// descriptor's slot, then ask for the calibration items.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "host/elf_file.h"
#include "host/plugin_session.h"
#include "host/run_capture.h"

namespace otptool {

class marker_scan;
class writable_state;

// The session's marker scan, and whether it trusts the kept load's
// read-only memory not to change (so that its decisions on formats there
// stand across runs).
struct scan_state {
  std::unique_ptr<marker_scan> scan;
  bool trusts = false;
};

class judging {
 public:
  virtual ~judging() = default;
  // One formatting call and one items call on the plug-in as it is right
  // after loading; fails when it does not load or its entries are missing
  // (the message says why, without the path).
  virtual result<session_result> run(std::span<const uint8_t> image, const run_settings& how) = 0;
  // The signal that ended the process judging the last image, where it was
  // not this one (the ARM host) and one did; 0 otherwise.
  virtual int crash_signal() const { return 0; }
  // The image the next run will be given, where it is known: a way that
  // judges elsewhere (the ARM host) may begin it while this side takes the
  // coming run's answer. The others need nothing ahead.
  virtual void judge_next(std::span<const uint8_t>) {}
};

std::unique_ptr<judging> fresh_loads(const std::string& path, scan_state& scan);

// One load of `path`, its writable data as loaded saved; why it cannot be
// kept, or a load that judges each image from that state.
class kept_load : public judging {
 public:
  static result<std::unique_ptr<kept_load>> open(const std::string& path, const elf_file& facts,
                                                 scan_state& scan);
  // The same load made by the process that first judges with it, not
  // before: a session's opener holds the way alone, and the build never
  // runs in it (not even its constructors).
  static std::unique_ptr<kept_load> when_first_used(const std::string& path, const elf_file& facts,
                                                    scan_state& scan);
  ~kept_load() override;
  result<session_result> run(std::span<const uint8_t> image, const run_settings& how) override;
  size_t state_bytes() const;

 private:
  kept_load(const std::string& path, const elf_file& facts, scan_state& scan);
  result<void> load();
  std::string path_;
  elf_file facts_;
  scan_state& scan_;
  void* handle_ = nullptr;
  void* open_entry_ = nullptr;
  std::unique_ptr<writable_state> state_;
};

// The ARM host of this process (each worker starts its own).
std::unique_ptr<judging> in_arm_host(const std::string& path, const session_options& options,
                                     std::unique_ptr<class arm_host> started);

}  // namespace otptool
