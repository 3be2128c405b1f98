// The built-in sample: a complete, valid image of a plausible module.
#pragma once

#include "tools/otpimage/otp_image_writer.h"

namespace otpimage {

// The sample's values and image. Both are computed by the compiler in
// sample.cpp; keeping them out of line spares every user from constant-folding
// the whole image again.
const otp_values& sample_values();
const image_bytes& sample_image();

}  // namespace otpimage
