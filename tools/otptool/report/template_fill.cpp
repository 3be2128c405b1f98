/*
 * Copies a template to the output in one pass, dropping backslash line ends and swapping names for
 * values; a value is not scanned again, so a {{name}} inside it stays.
 */
#include "report/template_fill.h"

namespace otptool {

std::string filled(std::string_view tmpl,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(tmpl.size());
  for (size_t at = 0; at < tmpl.size();) {
    if (tmpl.compare(at, 2, "\\\n") == 0) {
      at += 2;
      continue;
    }
    if (tmpl.compare(at, 2, "{{") == 0) {
      const size_t end = tmpl.find("}}", at + 2);
      if (end != std::string_view::npos) {
        const std::string_view name = tmpl.substr(at + 2, end - at - 2);
        for (const auto& [key, value] : values) {
          if (key == name) {
            out.append(value);
            at = end + 2;
            break;
          }
        }
        // An unknown name leaves at unmoved, so its braces are copied out as they stand.
        if (at == end + 2)
          continue;
      }
    }
    out.push_back(tmpl[at++]);
  }
  return out;
}

}  // namespace otptool
