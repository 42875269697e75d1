// The unpacking of a message's packed parameters into its inserts, by the parameter
// descriptions of the message table. Input: the message id up to the first line
// feed, then the parameter bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/kvt_element.h"
#include "foundation/kvt_message_services.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = kvt_fuzz::splitInput(data, size, 2);
  {
    KVTString id(parts[0].data(), static_cast<unsigned>(parts[0].size()));
    // The parameters in an array of exactly their length.
    std::vector<char> parms(parts[1].begin(), parts[1].end());
    KVTString inserts[10];
    unpackMessageParms(id, parms.empty() ? nullptr : parms.data(), static_cast<int>(parms.size()),
                       inserts);
    for (KVTString& insert : inserts) processMessageText(insert);
  }
  KVTNoKeyElement::cleanUp();
  return 0;
}
