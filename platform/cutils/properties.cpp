// Stand-in for libcutils' system properties on a computer: an in-process
// table. As on the platform, a value must fit in PROP_VALUE_MAX bytes with its
// NUL; a longer one is refused with -1 and the old value stays.
#include <string.h>

#include "platform/properties.h"

#define STANDIN_EXPORT __attribute__((visibility("default")))

namespace {

constexpr size_t kKeyMax = 256;
constexpr size_t kSlots = 128;

struct property {
  char key[kKeyMax];
  char value[PROP_VALUE_MAX];
};

property g_table[kSlots];
size_t g_used = 0;
lumdo_property_observer g_observer = nullptr;

property* find(const char* key) {
  for (size_t i = 0; i < g_used; ++i) {
    if (strcmp(g_table[i].key, key) == 0)
      return &g_table[i];
  }
  return nullptr;
}

}  // namespace

extern "C" {

STANDIN_EXPORT int property_set(const char* key, const char* value) {
  if (key == nullptr || value == nullptr)
    return -1;
  if (strlen(key) >= kKeyMax || strlen(value) >= PROP_VALUE_MAX)
    return -1;
  property* p = find(key);
  if (p == nullptr) {
    if (g_used == kSlots)
      return -1;
    p = &g_table[g_used++];
    strcpy(p->key, key);
  }
  strcpy(p->value, value);
  if (g_observer != nullptr)
    g_observer(key, value);
  return 0;
}

// Host tools and tests see every accepted write, in order (the table keeps
// only the latest value per key). Not part of libcutils: the plug-in never
// calls it.
STANDIN_EXPORT void lumdo_platform_standin_observe_properties(lumdo_property_observer observer) {
  g_observer = observer;
}

// Host tools empty the table before each image they judge, so that nothing
// one image's run wrote is there for the next. Not part of libcutils either.
STANDIN_EXPORT void lumdo_platform_standin_clear_properties(void) {
  g_used = 0;
}

STANDIN_EXPORT int property_get(const char* key, char* value, const char* default_value) {
  const property* p = key ? find(key) : nullptr;
  const char* source = p ? p->value : default_value;
  if (source == nullptr)
    source = "";
  size_t len = strlen(source);
  if (len >= PROP_VALUE_MAX)
    len = PROP_VALUE_MAX - 1;
  memcpy(value, source, len);
  value[len] = '\0';
  return static_cast<int>(len);
}

}  // extern "C"
