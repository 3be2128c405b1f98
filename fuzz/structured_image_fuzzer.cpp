// The input chooses, per section, its flag byte and whether its checksum is
// made to match, so that the conversion and dump code behind the checksums
// runs on most inputs (random bytes almost never pass a 16-bit checksum).
//
// Input: five control bytes (one per section, in image order), two length
// bytes, then the image's contents (repeated to fill it).
//   control & 0x03: 0 flag 1, 1 flag from the contents, 2 flag 0, 3 flag 0xFF
//   control & 0x0C == 0x0C: checksum left as the contents have it
//   length: a first byte below 0xE0 gives a complete image of 2903 bytes;
//   otherwise both bytes give a length of 0 .. 4095.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/exercise.h"
#include "tools/otpimage/otp_image_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 7;
  if (size < kHeader)
    return 0;
  const uint8_t* control = data;
  const size_t length =
      data[5] < 0xE0 ? otp_map::image_size : (static_cast<size_t>(data[5] & 0x0F) << 8 | data[6]);
  const uint8_t* contents = data + kHeader;
  const size_t contents_size = size - kHeader;

  // Exactly `length` bytes on the heap: a read past the end is caught.
  std::vector<uint8_t> image(length);
  for (size_t i = 0; i < length; ++i) {
    image[i] = contents_size ? contents[i % contents_size] : 0;
  }
  for (size_t s = 0; s < otp_map::sections.size(); ++s) {
    const otp_map::section& sec = otp_map::sections[s];
    if (sec.flag < length) {
      switch (control[s] & 0x03) {
        case 0:
          image[sec.flag] = 1;
          break;
        case 1:
          break;
        case 2:
          image[sec.flag] = 0;
          break;
        case 3:
          image[sec.flag] = 0xFF;
          break;
      }
    }
    if ((control[s] & 0x0C) != 0x0C && sec.checksum + 1 < length) {
      const uint16_t sum = otpimage::checksum_of(image.data(), sec);
      image[sec.checksum] = static_cast<uint8_t>(sum >> 8);
      image[sec.checksum + 1] = static_cast<uint8_t>(sum & 0xFF);
    }
  }
  exercise(image.data(), image.size());
  return 0;
}
