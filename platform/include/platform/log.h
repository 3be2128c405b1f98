// The Android logging interface the plug-in and our host tools use, declared
// from the platform's documented ABI: __android_log_print (every API level) and
// the logger hook of API 30. On a device liblog.so provides these; on a
// computer our stand-in in platform/log does.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { PLATFORM_LOG_PRIORITY_ERROR = 6 };

int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

struct __android_log_message {
  size_t struct_size;
  int32_t buffer_id;
  int32_t priority;
  const char* tag;
  const char* file;
  uint32_t line;
  const char* message;
};
typedef void (*__android_logger_function)(const struct __android_log_message* log_message);
void __android_log_set_logger(__android_logger_function logger);

#ifdef __cplusplus
}
#endif
