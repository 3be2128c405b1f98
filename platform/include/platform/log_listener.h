// An extension of our liblog stand-in for host tools, not part of Android's
// API: a listener that receives each line's format and arguments in place of
// its text. Tools look it up with dlsym, so another liblog simply lacks it.
#pragma once

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

// `ap` is valid for the call only (va_copy it to read it twice).
typedef void (*lumdo_platform_log_listener)(int prio, const char* tag, const char* fmt, va_list ap);
// nullptr goes back to formatting every line.
void lumdo_platform_set_log_listener(lumdo_platform_log_listener listener);

#ifdef __cplusplus
}
#endif
