// A CSV field (RFC 4180) as every CSV the tool writes has it: quoted where
// it holds a comma, a quote or a line break, its quotes doubled; text a
// spreadsheet would run as a formula (beginning with =, +, -, @, a tab or a
// carriage return) given a leading '.
#pragma once

#include <string>
#include <string_view>

namespace otptool {

inline std::string csv_text_cell(std::string_view text) {
  const bool formula =
      !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
  std::string cell(formula ? 1 : 0, '\'');
  cell.append(text);
  return cell;
}

inline std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos)
    return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"')
      out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace otptool
