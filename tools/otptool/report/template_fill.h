// The pages' markup templates (report/assets/*.html) filled in: each
// {{name}} replaced by its value, markup its caller has escaped; a line
// that ends in a backslash goes on in the next, with no line break, so that
// a long run of markup reads as lines in its file.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace otptool {

std::string filled(std::string_view tmpl,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace otptool
