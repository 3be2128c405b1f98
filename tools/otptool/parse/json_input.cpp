#include "parse/json_input.h"

namespace otptool {

namespace {

constexpr size_t kExcerptBytes = 32;

struct too_deep {};

// The library's message with each quoted token (the text it choked on)
// cut to an excerpt.
std::string shortened(const std::string& message) {
  std::string out;
  size_t at = 0;
  for (size_t open; (open = message.find('\'', at)) != std::string::npos;) {
    const size_t close = message.find('\'', open + 1);
    if (close == std::string::npos)
      break;
    out += message.substr(at, open + 1 - at) + excerpt(message.substr(open + 1, close - open - 1));
    out += '\'';
    at = close + 1;
  }
  return out + message.substr(at);
}

}  // namespace

std::string excerpt(const std::string& text) {
  if (text.size() <= kExcerptBytes)
    return text;
  size_t cut = kExcerptBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return text.substr(0, cut) + "...";
}

std::string excerpt(const nlohmann::json& v) {
  return excerpt(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

result<nlohmann::json> parse_flat_json(const std::string& text, int max_depth) {
  std::string error;
  using nlohmann::json;
  const json::parser_callback_t bounded = [max_depth](int depth, json::parse_event_t, json&) {
    if (depth > max_depth)
      throw too_deep{};
    return true;
  };
  try {
    return json::parse(text, bounded);
  } catch (const too_deep&) {
    error = "nested more than " + std::to_string(max_depth) + " levels deep; it is flat";
  } catch (const json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, ...": the
    // library's tag is of no use to the reader.
    std::string what = e.what();
    if (what.rfind("[json.exception.", 0) == 0 && what.find("] ") != std::string::npos)
      what.erase(0, what.find("] ") + 2);
    error = "invalid JSON: " + shortened(what);
  }
  return failure{error};
}

}  // namespace otptool
