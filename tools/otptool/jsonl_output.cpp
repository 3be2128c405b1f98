// JSON Lines: one object per entry, each on its own line as the entry is
// judged, and a last line {"total": ...}; for scripts and data tools that
// read a lot as a stream.
#include "tools/otptool/json_output.h"

namespace otptool {

namespace {

using json = nlohmann::ordered_json;

class json_lines : public lot_output {
 public:
  explicit json_lines(const lot_context& c) : c_(c) {}
  std::string begin() const override { return ""; }
  entry_piece entry(const image_report& r, size_t) const override {
    entry_piece p = json_entry(r, c_.log, c_.lean);
    p.tail += "\n";
    return p;
  }
  std::string warnings(const std::vector<std::string>& w) const override { return dump(json(w)); }
  std::string end(const lot_totals& t) const override {
    return dump(json{{"total", to_json(t)}}) + "\n";
  }

 private:
  lot_context c_;
};

}  // namespace

std::unique_ptr<lot_output> jsonl_output(const lot_context& c) {
  return std::make_unique<json_lines>(c);
}

}  // namespace otptool
