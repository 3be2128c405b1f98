// What judging one entry sends to the process that writes the lot: the
// entry's record, or word that the lot cannot go on (the plug-in no longer
// loads); as bytes, so that a worker process can send it.
#pragma once

#include <string>
#include <vector>

#include "io/result.h"
#include "lot/inputs.h"
#include "model/entry_record.h"
#include "model/entry_text.h"

namespace otptool {

struct entry_message {
  entry_record record;
  std::string fatal;  // non-empty: the lot stops here, and this says why
  // The entry's text in each output, written where it was judged (the
  // parent's share of a lot is then a copy); none for an entry the parent
  // made (a lost worker's) and where the lot asked for none.
  std::vector<entry_text> rendered;

  std::string encode() const;
  // Fails when the bytes are not a whole message (cut short, or with bytes
  // left over).
  static result<entry_message> decode(const std::string& bytes);
};

// What a worker is handed to judge: the entry as the lot's source gave it.
std::string encode_entry(const lot_entry& e);
result<lot_entry> decode_entry(const std::string& bytes);

}  // namespace otptool
