// A session's options and its runs as bytes (host/wire.h): what otptool
// sends its ARM host and what comes back.
#pragma once

#include <string>
#include <string_view>

#include "host/plugin_session.h"
#include "io/result.h"

namespace otptool {

std::string encode_options(const session_options& o);
result<session_options> decode_options(std::string_view bytes);

// The ARM host's first word: how it loads the plug-in, or why it cannot.
std::string encode_hello(const result<std::string>& loading);
result<std::string> decode_hello(std::string_view bytes);

// Writes the run to `fd` as one message; false when it cannot (the
// reader gone).
bool write_run(int fd, const result<session_result>& run);
// The record comes back in this build's layout, and as the target's bytes
// in `target_record`.
result<session_result> decode_run(std::string_view bytes);

}  // namespace otptool
