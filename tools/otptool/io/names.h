// File names are bytes. These put them into text that must stay one line
// (terminal, stderr), valid UTF-8 (JSON) or well-formed XML (SVG, HTML).
#pragma once

#include <string>
#include <string_view>

namespace otptool {

// The name as it is when it holds only printable UTF-8 and no quote or
// backslash; otherwise in double quotes with C escapes (\n, \t, \", \\) and
// three-digit octal for every other control byte, every byte of invalid
// UTF-8 and every byte of a bidirectional control (which would reorder the
// name on screen), as git quotes paths. No name quoted this way holds a
// line break.
std::string quoted_name(std::string_view name);

// A path's last part: "m0247.bin" of "lot/m0247.bin", "lot" of "a/lot/".
std::string last_part(std::string_view path);

// "1 byte", "2903 bytes".
std::string bytes_text(size_t n);

// Whether the bytes are well-formed UTF-8 throughout.
bool is_utf8(std::string_view bytes);

// Valid UTF-8: each byte that is not part of a well-formed sequence becomes
// U+FFFD.
std::string utf8_text(std::string_view bytes);

// Text for XML character data and attribute values: valid UTF-8, the five
// special characters escaped, and every control character XML forbids
// replaced by U+FFFD.
std::string xml_text(std::string_view bytes);

}  // namespace otptool
