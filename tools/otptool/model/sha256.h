// SHA-256 digests, in lowercase hex: of an image (the database's key to a
// module across runs), of the plug-in and of the limits file (which build
// and which limits judged a run).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "io/result.h"

namespace otptool {

// OpenSSL's libcrypto is loaded at the first digest: file_sha256() says so
// where it cannot be (a run kept in a database takes the plug-in's digest
// first, before its workers start); sha256_hex() is then "".
std::string sha256_hex(std::span<const uint8_t> bytes);

// The digest of a regular file, read in pieces, or why it cannot be read.
result<std::string> file_sha256(const std::string& path);

}  // namespace otptool
