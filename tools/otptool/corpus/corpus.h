// The images `otptool compare` judges when given none: every path of the
// plug-in reached on purpose, then a seeded sample of random images.
//
//   section states  each section alone valid, empty (flag 0x00, 0x02, 0xff)
//                   or corrupt, the others valid; every section in each state
//   lengths         0, 1, and one byte either side of every section
//                   boundary up to the whole image (2903)
//   field values    each converted field at its edges: zero, one, the
//                   largest code, signed extremes, and the codes where the
//                   white-balance tolerance and the autofocus range turn
//   random          random codes, random section states, random lengths
//                   (seeded: the same seed and index give the same image)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace otptool {

struct corpus_image {
  std::string kind;  // "section states", "lengths", "field values", "random"
  std::string name;  // "awb-empty-0x02", "length-1875", "af-macro-32767", "random-0007"
  std::vector<uint8_t> bytes;
};

// The section states, lengths and field values: a fixed set of about 120.
std::vector<corpus_image> fixed_corpus();
// Random image `i` of the corpus of `seed`: each made alone, so that a
// corpus of any size is made one image at a time.
corpus_image random_corpus_image(uint64_t seed, size_t i);

}  // namespace otptool
