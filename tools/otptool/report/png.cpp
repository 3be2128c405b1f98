/*
 * Builds a PNG in memory as a byte string, and turns bytes into base64 text. png_rgb writes the
 * signature, then passes the header, the pixels and an empty end marker through chunk, which
 * frames each with its length and CRC. The pixels travel as raw rows in stored deflate blocks
 * inside a zlib wrapper, so the size grows with the picture and no compression library is needed.
 */
#include "report/png.h"

#include <array>

namespace otptool {

namespace {

uint32_t crc32(const std::string& bytes, size_t from) {
  // Built on the first call and kept: entry n is the CRC of the single byte n, which lets the loop
  // below take a byte at a time.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = from; i < bytes.size(); ++i)
    c = table[(c ^ static_cast<uint8_t>(bytes[i])) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void be32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    out += static_cast<char>((v >> s) & 0xFF);
}

void chunk(std::string& png, const char* type, const std::string& data) {
  be32(png, static_cast<uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so the start is noted after the
  // length is written.
  const size_t from = png.size();
  png += type;
  png += data;
  be32(png, crc32(png, from));
}

}  // namespace

std::string png_rgb(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  be32(header, width);
  be32(header, height);
  // The explicit length 5 keeps the zero bytes, at the first of which a plain literal would end.
  header +=
      std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  chunk(png, "IHDR", header);

  std::string raw;  // each row: filter type 0, then its pixels
  for (uint32_t y = 0; y < height; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(rgb.data()) + y * width * 3, width * 3);
  }
  std::string z = "\x78\x01";
  // The checksum runs over the rows with their filter bytes, not over the block headers added
  // below.
  uint32_t a = 1, b = 0;  // Adler-32
  for (char c : raw) {
    a = (a + static_cast<uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block's length has 16 bits, hence steps of 65535. The test for 0 gives empty input
  // its one final block.
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    z += static_cast<char>(at + n >= raw.size() ? 1 : 0);  // stored block; the last is final
    // The length goes low byte first, then its complement: 676 bytes (17 x 13 pixels) give A4 02
    // 5B FD.
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, at, n);
    if (raw.empty())
      break;
  }
  be32(z, (b << 16) | a);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

std::string base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes make four digits; a short last group is padded, so "M" becomes "TQ==".
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size())
      v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size())
      v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

}  // namespace otptool
