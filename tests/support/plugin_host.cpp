/*
 * Drives the plug-in from the tests and records what it logs and which properties it writes. A
 * loaded_plugin installs the log callback, opens the library and fetches its descriptor, through
 * which later calls go. Captured lines and property writes sit in globals shared by every load, so
 * they survive a reload until clear_log() or forget_properties() empties them. A record only
 * points at image bytes, which must stay alive while the plug-in uses it.
 */
#include "tests/support/plugin_host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "platform/log.h"
#include "platform/properties.h"

namespace lumdo_test {

namespace {
// Declared early because the constructor installs it before g_lines is defined.
void capture(const __android_log_message* m);
}  // namespace

loaded_plugin::loaded_plugin() {
  // Lines go to the capture from the first one on, the open line included.
  __android_log_set_logger(capture);
  handle_ = dlopen(LUMDO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    ADD_FAILURE() << "dlopen " << LUMDO_PLUGIN_PATH << ": " << dlerror();
    // ADD_FAILURE only records the failure, and going on would look up symbols through a null
    // handle.
    std::abort();
  }
  descriptor_ = open_lib();
}

loaded_plugin::~loaded_plugin() {
  // Descriptors and symbol addresses obtained from this load must not be used afterwards.
  dlclose(handle_);
}

void* loaded_plugin::symbol(const char* name) const {
  return dlsym(handle_, name);
}

eeprom_lib_descriptor* loaded_plugin::open_lib() const {
  using open_fn = eeprom_lib_descriptor* (*)();
  auto open = reinterpret_cast<open_fn>(symbol("lumdo_s5k3m3_ondrel_eeprom_open_lib"));
  if (open == nullptr)
    std::abort();
  return open();
}

void loaded_plugin::lensshading(eeprom_ctrl* ctrl) const {
  auto fn =
      reinterpret_cast<eeprom_ctrl_entry>(symbol("lumdo_s5k3m3_ondrel_eeprom_format_lensshading"));
  if (fn == nullptr)
    std::abort();
  fn(ctrl);
}

namespace {
std::vector<captured_line> g_lines;
void capture(const __android_log_message* m) {
  // Copies the strings, since the message is only lent for the duration of the callback. A null
  // tag becomes an empty one.
  g_lines.push_back({m->priority, m->tag ? m->tag : "", m->message});
}
}  // namespace

void start_log_capture() {
  __android_log_set_logger(capture);
  g_lines.clear();
}
const std::vector<captured_line>& captured_lines() {
  return g_lines;
}
std::vector<std::string> captured_texts() {
  std::vector<std::string> out;
  out.reserve(g_lines.size());
  for (const captured_line& l : g_lines)
    out.push_back(l.text);
  return out;
}
void clear_log() {
  g_lines.clear();
}
std::vector<std::string> masked_texts() {
  std::vector<std::string> out = captured_texts();
  for (std::string& l : out)
    l = mask_line_number(l);
  return out;
}

// Both patterns are anchored, so numbers later in the line stay: "f:57,Enter 8" becomes "f:#,Enter
// 8". Masking a masked line changes nothing, which lets has_line_starting() take either kind.
std::string mask_line_number(const std::string& text) {
  static const std::regex sensor(R"(^(<SENSOR><ERROR> [A-Za-z0-9_]+: )[0-9]+(: ))");
  static const std::regex dump(R"(^([A-Za-z0-9_]+:)[0-9]+(,))");
  std::string out = std::regex_replace(text, sensor, "$1#$2");
  return std::regex_replace(out, dump, "$1#$2");
}

std::vector<std::string> masked(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    out.push_back(mask_line_number(l));
  return out;
}

bool has_line_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines) {
    // rfind from position 0 can match only at the start of the line.
    if (mask_line_number(l).rfind(prefix, 0) == 0)
      return true;
  }
  return false;
}

std::string property(const char* key) {
  char value[PROP_VALUE_MAX];
  property_get(key, value, "");
  // An empty value reads as kUnset too, which is how forget_properties() can clear a key by
  // writing "".
  return value[0] == '\0' ? kUnset : value;
}

namespace {
std::vector<property_write> g_writes;
void record_write(const char* key, const char* value) {
  g_writes.push_back({key, value});
}
}  // namespace

void forget_properties() {
  // The observer is off while the two keys are emptied, so these writes don't show up in
  // property_writes().
  lumdo_platform_standin_observe_properties(nullptr);
  property_set(kStatusKey, "");
  property_set(kStatusValueKey, "");
  g_writes.clear();
  lumdo_platform_standin_observe_properties(record_write);
}

const std::vector<property_write>& property_writes() {
  return g_writes;
}

record::record() : record(0) {}
record::record(uint8_t fill) : ctrl(std::make_unique<eeprom_ctrl>()) {
  std::memset(ctrl.get(), fill, sizeof(eeprom_ctrl));
  // A nonzero fill would leave a wild pointer and a huge length here, so both inputs are reset
  // after the memset.
  ctrl->otp_buffer = nullptr;
  ctrl->otp_num_bytes = 0;
}
std::span<uint8_t> record::bytes() {
  return {reinterpret_cast<uint8_t*>(ctrl.get()), sizeof(eeprom_ctrl)};
}
void record::attach(std::span<const uint8_t> image) {
  // The cast only fits the field's non-const type; the bytes are neither copied nor owned.
  ctrl->otp_buffer = const_cast<uint8_t*>(image.data());
  ctrl->otp_num_bytes = static_cast<uint32_t>(image.size());
}

std::vector<std::string> format_and_capture(const loaded_plugin& plugin, record& rec,
                                            std::span<const uint8_t> image) {
  rec.attach(image);
  clear_log();
  plugin.format(rec.get());
  return captured_texts();
}

std::vector<std::string> PluginTest::run(std::span<const uint8_t> bytes) {
  // The copy keeps rec's pointer valid after the caller's bytes are gone. `bytes` must not refer
  // to `image` itself, which is overwritten here.
  image.assign(bytes.begin(), bytes.end());
  return format_and_capture(*plugin, rec, image);
}

item_words PluginTest::items() {
  // A separate record filled with 0xEE shows any word the call leaves unwritten, and leaves `rec`
  // untouched.
  record out(0xEE);
  plugin->items(out.get());
  return {out->item_224, out->is_afc, out->is_wbc, out->is_lsc, out->item_240, out->item_244};
}

}  // namespace lumdo_test
