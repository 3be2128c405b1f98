// How a section of an image stands: written and whole (valid), not written
// (its flag is not 1), or written with a checksum that does not match.
#pragma once

enum class section_status { valid, empty, corrupt };
