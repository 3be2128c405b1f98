// System properties, as libcutils declares them for vendor code.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define PROP_VALUE_MAX 92  // bytes of a value, its terminating NUL included

int property_set(const char* key, const char* value);
// Copies the value of key (or default_value when unset) into value, which must
// hold PROP_VALUE_MAX bytes, and returns its length.
int property_get(const char* key, char* value, const char* default_value);

#ifdef __cplusplus
}
#endif
