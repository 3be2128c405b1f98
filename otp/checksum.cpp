#include "otp/section.h"
#include "plugin/log.h"

bool lumdo_s5k3m3_checksum(const otp_image& image, uint32_t start, uint32_t end, uint32_t pos) {
  LOG_SENSOR_ERROR("Enter\n");
  // At most 1768 bytes of 255: the 32-bit sum cannot overflow.
  uint32_t sum = 0;
  for (uint8_t byte : image.range(start, end))
    sum += byte;
  const unsigned high = image.u8(pos);
  LOG_SENSOR_ERROR("s5k3m3_Checksum, pos:%d, sum:%d,buf: %d\n", static_cast<int>(pos),
                   static_cast<int>(sum), high);
  // The modulus is 65535, so the expected value lies in 1 .. 65535.
  const uint32_t expected = sum % 65535u + 1u;
  const bool match = expected == image.be16(pos);
  if (match) {
    LOG_SENSOR_ERROR("s5k3m3_eeprom_Checksum good, pos:%d, sum:%d buf: %d\n", static_cast<int>(pos),
                     static_cast<int>(sum), high);
  }
  LOG_SENSOR_ERROR("Exit\n");
  return match;
}
