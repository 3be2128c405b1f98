// Runs the plug-in on one image exactly as the camera host does: load it,
// open it, format through the descriptor's slot, then ask for the
// calibration items, and unload, so every image is judged by a fresh load.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "eeprom_ctrl.h"
#include "io/result.h"

namespace otptool {

struct item_words {
  uint32_t is_wbc = 0;
  uint32_t is_afc = 0;
  uint32_t is_lsc = 0;
  uint32_t others = 0;  // the three words the plug-in always sets to 0, ORed
};

struct session_result {
  std::vector<std::string> log;                   // message texts, in order
  std::map<std::string, std::string> properties;  // written during the run
  item_words items;
  std::unique_ptr<eeprom_ctrl> record;  // as the run left it
};

// Where the plug-in's log lines are read from.
enum class log_source {
  logger_hook,  // __android_log_set_logger of our liblog stand-in
  stderr_text,  // another liblog (Debian's Android 10 one): parsed from stderr
};

class plugin_session {
 public:
  // `plugin_path` is a path, never a name looked up on the library search
  // path; it is resolved first, and path() is the result. One run on an
  // empty image then proves that the plug-in loads, that its open entry
  // returns a descriptor and that both slots are set; on failure the
  // message says so: "cannot load plug-in 'x.so': why".
  static result<plugin_session> open(const std::string& plugin_path);

  const std::string& path() const { return path_; }
  log_source source() const { return source_; }

  // One fresh load of the plug-in, one formatting call, one items call.
  // Fails when the plug-in no longer loads or its entries are missing (the
  // message says why, without the path).
  result<session_result> run(std::span<const uint8_t> image) const;

 private:
  plugin_session(std::string path, log_source source) : path_(std::move(path)), source_(source) {}

  std::string path_;
  log_source source_ = log_source::logger_hook;
};

// The plug-in built beside this program.
std::string default_plugin_path();

}  // namespace otptool
