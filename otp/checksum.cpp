/*
 * Sums a section's data bytes, derives the value the stored checksum must hold and compares the
 * two, logging along the way.
 */
#include "otp/checksum.h"
#include "plugin/log.h"

bool lumdo_s5k3m3_checksum(const otp_image& image, uint32_t start, uint32_t end, uint32_t pos) {
  LOG_SENSOR_ERROR("Enter\n");
  const uint32_t sum = section_sum(image.range(start, end));
  // Only for the log lines; the comparison below uses both checksum bytes.
  const unsigned high = image.u8(pos);
  LOG_SENSOR_ERROR("s5k3m3_Checksum, pos:%d, sum:%d,buf: %d\n", static_cast<int>(pos),
                   static_cast<int>(sum), high);
  const bool match = checksum_for_sum(sum) == image.be16(pos);
  if (match) {
    LOG_SENSOR_ERROR("s5k3m3_eeprom_Checksum good, pos:%d, sum:%d buf: %d\n", static_cast<int>(pos),
                     static_cast<int>(sum), high);
  }
  LOG_SENSOR_ERROR("Exit\n");
  return match;
}
