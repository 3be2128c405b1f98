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

// Our stand-in only: calls `observer` after every accepted property_set
// (nullptr stops it).
typedef void (*lumdo_property_observer)(const char* key, const char* value);
void lumdo_platform_standin_observe_properties(lumdo_property_observer observer);
// Our stand-in only: forgets every property.
void lumdo_platform_standin_clear_properties(void);

#ifdef __cplusplus
}
#endif
