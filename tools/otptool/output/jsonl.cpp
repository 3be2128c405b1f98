// JSON Lines: one object per entry, each on its own line as the entry is
// judged, and a last line {"total": ...}; for scripts and data tools that
// read a lot as a stream.
#include "output/json.h"
#include "output/printer.h"

namespace otptool {

namespace {

class json_lines : public lot_printer {
 public:
  explicit json_lines(const lot_context& c) : c_(c) {}
  std::string begin() const override { return ""; }
  entry_text entry(const entry_record& r, size_t) const override {
    return {entry_json_body(r, c_.log), "}\n"};
  }
  std::string lot_part(const entry_record& r) const override { return entry_json_warnings(r); }
  std::string end(const lot_summary& t) const override {
    return "{\"total\":" + totals_json(t) + "}\n";
  }

 private:
  lot_context c_;
};

}  // namespace

std::unique_ptr<lot_printer> jsonl_printer(const lot_context& c) {
  return std::make_unique<json_lines>(c);
}

}  // namespace otptool
