// A 32-bit ARM plug-in judged by the very binary that ships: otptool-arm-host
// (built by the arm preset from this layer's code) loads it with dlopen and
// calls it through its descriptor as the camera host does, under qemu-arm
// with the ARM C library; this side sends it images and reads back the runs
// (host/session_wire.h). One host per process: each worker starts its own.
#pragma once

#include <sys/types.h>

#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/plugin_session.h"
#include "io/result.h"

namespace otptool {

class arm_host {
 public:
  // Starts a host for `plugin` and opens the session there; fails with one
  // line saying what is missing (qemu-arm, the ARM C library, the ARM host)
  // or why the plug-in does not open.
  static result<std::unique_ptr<arm_host>> start(const std::string& plugin,
                                                 const session_options& options);
  ~arm_host();
  arm_host(const arm_host&) = delete;
  arm_host& operator=(const arm_host&) = delete;

  const std::string& loading() const { return loading_; }
  pid_t owner() const { return owner_; }

  // One image. When the host dies during it, the failure says how, and
  // crash_signal() gives the signal that ended it (0 for an exit). With
  // `next`, the image the next run will be given: it is sent once this one
  // is, so that the host judges it while this side takes this one's answer
  // (the host answers in order, each image within its own deadline).
  result<session_result> run(std::span<const uint8_t> image, std::span<const uint8_t> next = {});
  int crash_signal() const { return crash_signal_; }

  // For a process that inherited this host from its parent: lets go of it
  // without a word to it (it is the parent's).
  void abandon();

 private:
  arm_host() = default;
  std::string ended();  // waits for the host and says how it ended
  bool send(std::span<const uint8_t> image);
  // The next answer, within the time an image is given.
  result<std::string> answer();

  pid_t pid_ = -1;
  pid_t owner_ = -1;  // the process that started it
  int to_ = -1, from_ = -1;
  std::string loading_;
  int crash_signal_ = 0;
  // The images sent whose answers are not yet read, in order.
  std::deque<std::vector<uint8_t>> sent_;
};

// Where otptool-arm-host is: $OTPTOOL_ARM_HOST, else installed beside the
// plug-in's directory (lib/otptool/arm/), else in the build tree
// (build/arm/bin/ beside build/default/bin/); "" when none is there.
std::string arm_host_program();

}  // namespace otptool
