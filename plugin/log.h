// The plug-in's two log line shapes. Both go to __android_log_print at
// priority 6 with the tag "mm-camera", pass the calling function's name and
// the statement's line number first, and are format-checked by the compiler:
// an argument of the wrong type fails the build.
#pragma once

#include "platform/log.h"

#define LUMDO_LOG_TAG "mm-camera"

// "<SENSOR><ERROR> name: line: ..." lines.
#define LOG_SENSOR_ERROR(fmt, ...)                                       \
  ((void)__android_log_print(PLATFORM_LOG_PRIORITY_ERROR, LUMDO_LOG_TAG, \
                             "<SENSOR><ERROR> %s: %d: " fmt, __func__,   \
                             __LINE__ __VA_OPT__(, ) __VA_ARGS__))

// "name:line,..." lines of the lens-shading and PDAF dumps.
#define LOG_SENSOR_DUMP(fmt, ...)                                                                \
  ((void)__android_log_print(PLATFORM_LOG_PRIORITY_ERROR, LUMDO_LOG_TAG, "%s:%d," fmt, __func__, \
                             __LINE__ __VA_OPT__(, ) __VA_ARGS__))
