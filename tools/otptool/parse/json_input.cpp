#include "parse/json_input.h"

#include <set>
#include <vector>

#include "io/names.h"

namespace otptool {

namespace {

constexpr size_t kExcerptBytes = 32;

// Thrown from the parser's callback at the key it concerns.
struct too_deep {
  std::string key;
};
struct given_twice {
  std::string key;
};

// The keys of the objects the parser is inside, and the key of each, so
// that a key given twice is caught and a message can name where it is.
class key_tracker {
 public:
  bool take(nlohmann::json::parse_event_t event, const nlohmann::json& parsed, int depth,
            int max_depth) {
    using event_t = nlohmann::json::parse_event_t;
    switch (event) {
      case event_t::object_start:
      case event_t::array_start:
        if (depth > max_depth)
          throw too_deep{path()};
        levels_.push_back({event == event_t::object_start, {}, ""});
        break;
      case event_t::object_end:
      case event_t::array_end:
        if (!levels_.empty())
          levels_.pop_back();
        break;
      case event_t::key:
        if (!levels_.empty() && levels_.back().object) {
          level& l = levels_.back();
          l.key = parsed.get<std::string>();
          if (!l.keys.insert(l.key).second)
            throw given_twice{path()};
        }
        break;
      case event_t::value:
        if (depth > max_depth)
          throw too_deep{path()};
        break;
    }
    return true;
  }

 private:
  struct level {
    bool object;
    std::set<std::string> keys;
    std::string key;  // the latest
  };
  std::string path() const {
    std::string p;
    for (const level& l : levels_) {
      if (l.object && !l.key.empty())
        p += (p.empty() ? "" : ".") + l.key;
    }
    return p;
  }
  std::vector<level> levels_;
};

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

std::string key_text(const std::string& key) {
  return quoted_name(excerpt(key));
}

std::string excerpt(const nlohmann::json& v) {
  return excerpt(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

result<nlohmann::json> parse_flat_json(const std::string& text, int max_depth) {
  std::string error;
  using nlohmann::json;
  key_tracker keys;
  const json::parser_callback_t bounded = [&keys, max_depth](int depth, json::parse_event_t event,
                                                             json& parsed) {
    return keys.take(event, parsed, depth, max_depth);
  };
  try {
    return json::parse(text, bounded);
  } catch (const too_deep& e) {
    error = (e.key.empty() ? "" : key_text(e.key) + ": ") + "nested more than " +
            std::to_string(max_depth) + " levels deep; it is flat";
  } catch (const given_twice& e) {
    error = key_text(e.key) + ": given twice";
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
