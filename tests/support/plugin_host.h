// The test side of the host: loads the plug-in by path as the camera host
// does, calls it through its descriptor, and captures its log lines and
// properties through the platform's own interfaces.
#pragma once

#include <gtest/gtest.h>
#include <cstdint>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "eeprom_ctrl.h"
#include "eeprom_lib_descriptor.h"
#include "tools/otpimage/otp_image_writer.h"

namespace lumdo_test {

inline constexpr char kStatusKey[] = "persist.camera.otp.aux.status";
inline constexpr char kStatusValueKey[] = "persist.camera.otp.aux.status.value";
inline constexpr char kUnset[] = "<unset>";

// One load of the plug-in: dlopen by path with RTLD_NOW, then the open entry.
// Its state starts from zero and ends with the object.
class loaded_plugin {
 public:
  loaded_plugin();
  ~loaded_plugin();
  loaded_plugin(const loaded_plugin&) = delete;
  loaded_plugin& operator=(const loaded_plugin&) = delete;

  eeprom_lib_descriptor* descriptor() const { return descriptor_; }
  void* symbol(const char* name) const;
  eeprom_lib_descriptor* open_lib() const;
  void format(eeprom_ctrl* ctrl) const { descriptor_->format_calibration_data(ctrl); }
  void items(eeprom_ctrl* ctrl) const { descriptor_->get_calibration_items(ctrl); }
  void lensshading(eeprom_ctrl* ctrl) const;

 private:
  void* handle_ = nullptr;
  eeprom_lib_descriptor* descriptor_ = nullptr;
};

// Log lines of the plug-in, through __android_log_set_logger.
struct captured_line {
  int priority;
  std::string tag;
  std::string text;
};
void start_log_capture();
const std::vector<captured_line>& captured_lines();
std::vector<std::string> captured_texts();
std::vector<std::string> masked_texts();  // with mask_line_number applied
void clear_log();

// "<SENSOR><ERROR> name: 123: " and "name:123," with the number as "#".
std::string mask_line_number(const std::string& text);
std::vector<std::string> masked(const std::vector<std::string>& lines);
// Whether a line, its number masked, begins with `prefix`.
bool has_line_starting(const std::vector<std::string>& lines, const std::string& prefix);

// Properties, through property_get; kUnset when not written since
// forget_properties().
std::string property(const char* key);
void forget_properties();
// Every property write since forget_properties(), in order.
struct property_write {
  std::string key, value;
  bool operator==(const property_write&) const = default;
};
const std::vector<property_write>& property_writes();

// A zeroed record owned by the test (76 KB: not on the stack).
struct record {
  record();
  explicit record(uint8_t fill);
  eeprom_ctrl* get() { return ctrl.get(); }
  eeprom_ctrl* operator->() { return ctrl.get(); }
  std::span<uint8_t> bytes();
  // Points the record at `image`, otp_num_bytes = its size.
  void attach(std::span<const uint8_t> image);
  std::unique_ptr<eeprom_ctrl> ctrl;
};

// Loads, attaches `image` to `rec`, formats once and returns the log.
std::vector<std::string> format_and_capture(const loaded_plugin& plugin, record& rec,
                                            std::span<const uint8_t> image);

// The record's six item words after a calibration-items call.
struct item_words {
  uint32_t item_224, is_afc, is_wbc, is_lsc, item_240, item_244;
};

// A fresh load per test, a record, and the image of the latest run.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_properties();
    start_log_capture();
  }
  // Unloads and loads again: the state starts from zero.
  void reload() {
    plugin.reset();
    plugin.emplace();
  }
  // Formats a copy of `bytes` (kept until the next run) and returns the log.
  std::vector<std::string> run(std::span<const uint8_t> bytes);
  std::vector<std::string> run(const otpimage::otp_values& v) {
    return run(otpimage::image_writer(v).build());
  }
  item_words items();

  std::optional<loaded_plugin> plugin{std::in_place};
  record rec;
  std::vector<uint8_t> image;
};

}  // namespace lumdo_test
