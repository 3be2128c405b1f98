// Stand-in for Android's liblog on a computer. Each line is formatted into
// 1024 bytes, as the platform does (longer lines are truncated), then handed to
// the logger installed with __android_log_set_logger, or else written to stderr
// in logcat's brief format: "E/mm-camera( 1234): text".
//
// A host tool that does not need the text may install a listener instead: it
// gets the format and its arguments, and no line is formatted (as Android's
// later liblogs return before formatting a line nobody will read).
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/log_listener.h"

#define STANDIN_EXPORT __attribute__((visibility("default")))

namespace {

constexpr size_t kLogLineMax = 1024;
constexpr int32_t kLogIdMain = 0;

__android_logger_function g_logger = nullptr;
lumdo_platform_log_listener g_listener = nullptr;

char priority_letter(int prio) {
  static constexpr char kLetters[] = "??VDIWEFS";
  return prio >= 0 && prio < 9 ? kLetters[prio] : '?';
}

void stderr_logger(const __android_log_message* m) {
  // logcat shows one entry per line and drops the text's final newline.
  size_t len = strlen(m->message);
  if (len > 0 && m->message[len - 1] == '\n')
    --len;
  fprintf(stderr, "%c/%-8s(%5d): %.*s\n", priority_letter(m->priority), m->tag ? m->tag : "",
          static_cast<int>(getpid()), static_cast<int>(len), m->message);
}

}  // namespace

extern "C" {

// Tells our host tools that this liblog has the API 30 logger hook; the
// plug-in never looks at it.
STANDIN_EXPORT extern const int lumdo_platform_standin_liblog;
const int lumdo_platform_standin_liblog = 1;

STANDIN_EXPORT void __android_log_set_logger(__android_logger_function logger) {
  g_logger = logger;
}

STANDIN_EXPORT void lumdo_platform_set_log_listener(lumdo_platform_log_listener listener) {
  g_listener = listener;
}

STANDIN_EXPORT int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (g_listener != nullptr) {
    g_listener(prio, tag, fmt, ap);
    va_end(ap);
    return 1;
  }
  char text[kLogLineMax];
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  const __android_log_message message = {sizeof message, kLogIdMain, prio, tag, nullptr, 0, text};
  (g_logger ? g_logger : stderr_logger)(&message);
  return 1;
}

}  // extern "C"
