/*
 * Computes SHA-256 digests as lowercase hex, of bytes in memory or of a file, through OpenSSL
 * functions looked up at run time. Both public functions first call crypto(), which loads the
 * library once and hands back either the table of function pointers or the reason it failed. A
 * buffer is digested in one call, a file piece by piece through a context, and hex() turns both
 * results into text.
 */
#include "model/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "io/shared_library.h"

namespace otptool {

namespace {

// OpenSSL's libcrypto, loaded when a digest is first wanted (a run kept in
// a database): linked in, it cost every run of the tool 1.6 ms at start.
struct crypto_api {
  // decltype takes each pointer's type from OpenSSL's header without linking to the function
  // itself.
  decltype(&EVP_MD_CTX_new) ctx_new;
  decltype(&EVP_MD_CTX_free) ctx_free;
  decltype(&EVP_DigestInit_ex) init;
  decltype(&EVP_DigestUpdate) update;
  decltype(&EVP_DigestFinal_ex) final;
  decltype(&EVP_Digest) digest;
  decltype(&EVP_sha256) sha256;
};

// The library, or why not (once, for the process and the workers it forks).
const result<crypto_api>& crypto() {
  // The static keeps a failure as well as a success, so a failed load is not tried again in this
  // process.
  static const result<crypto_api> loaded = []() -> result<crypto_api> {
    // The handle is never closed, because the stored pointers are valid only while the library
    // stays loaded.
    void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
      return failure{std::string("cannot load OpenSSL's libcrypto (Debian: apt install "
                                 "libssl3): ") +
                     loader_error()};
    crypto_api a;
    if (!bind_function(library, "EVP_MD_CTX_new", a.ctx_new) ||
        !bind_function(library, "EVP_MD_CTX_free", a.ctx_free) ||
        !bind_function(library, "EVP_DigestInit_ex", a.init) ||
        !bind_function(library, "EVP_DigestUpdate", a.update) ||
        !bind_function(library, "EVP_DigestFinal_ex", a.final) ||
        !bind_function(library, "EVP_Digest", a.digest) ||
        !bind_function(library, "EVP_sha256", a.sha256))
      return failure{std::string("OpenSSL's libcrypto lacks a function otptool calls: ") +
                     loader_error()};
    return a;
  }();
  return loaded;
}

std::string hex(const unsigned char* d, unsigned n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned i = 0; i < n; ++i) {
    // High four bits first: 0xa3 becomes "a3".
    out += kDigits[d[i] >> 4];
    out += kDigits[d[i] & 15];
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::span<const uint8_t> bytes) {
  const result<crypto_api>& c = crypto();
  if (!c)
    return "";
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  c->digest(bytes.data(), bytes.size(), d, &n, c->sha256(), nullptr);
  return hex(d, n);
}

result<std::string> file_sha256(const std::string& path) {
  const result<crypto_api>& c = crypto();
  if (!c)
    return failure{c.error()};
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return failure{std::strerror(errno)};
  // The context is freed on every return, including the read failure below.
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(c->ctx_new(), c->ctx_free);
  c->init(ctx.get(), c->sha256(), nullptr);
  std::array<unsigned char, 1 << 16> buf;
  for (;;) {
    const ssize_t got = read(fd, buf.data(), buf.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      // Saved first, since close() may change errno.
      const int e = errno;
      close(fd);
      return failure{std::strerror(e)};
    }
    if (got == 0)
      break;
    c->update(ctx.get(), buf.data(), static_cast<size_t>(got));
  }
  close(fd);
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  c->final(ctx.get(), d, &n);
  return hex(d, n);
}

}  // namespace otptool
