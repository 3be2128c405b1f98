/*
 * Defines the version text, joined from string literals at compile time.
 */
#include "run/tool_error.h"

namespace otptool {

const char* const kToolVersion = "otptool " OTPTOOL_VERSION;

}  // namespace otptool
