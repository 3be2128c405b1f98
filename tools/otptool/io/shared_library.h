// A shared library the tool loads when it first needs it (PostgreSQL's
// client, OpenSSL's libcrypto), its functions looked up by name.
#pragma once

#include <dlfcn.h>

#include <string>

namespace otptool {

// dlerror()'s text, "" where it has none.
inline std::string loader_error() {
  const char* e = dlerror();
  return e != nullptr ? e : "";
}

// Looks up `name` in `library` into `to`; whether it is there.
template <typename F>
bool bind_function(void* library, const char* name, F& to) {
  to = reinterpret_cast<F>(dlsym(library, name));
  return to != nullptr;
}

}  // namespace otptool
