// A library of a plug-in build's own that keeps state between calls: how
// many times it was called since it was loaded.
extern "C" __attribute__((visibility("default"))) int stateful_helper_next(void) {
  static int calls = 0;
  return calls++;
}
