// The posted form as a CGI program reads it: the input up to its first line feed is
// CONTENT_LENGTH (no line feed: no CONTENT_LENGTH), the rest is standard input.
#include <stdlib.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/kvt_element.h"
#include "foundation/kvt_post_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string body = input;
  std::size_t lf = input.find('\n');
  if (lf != std::string::npos) {
    std::string length = input.substr(0, lf);
    body = input.substr(lf + 1);
    if (length.find('\0') != std::string::npos) return 0;  // not an environment value
    setenv("CONTENT_LENGTH", length.c_str(), 1);
  } else {
    unsetenv("CONTENT_LENGTH");
  }
  setenv("REQUEST_METHOD", "POST", 1);

  // fmemopen wants a buffer of at least one byte; an empty body is an empty stream.
  std::string buffer = body.empty() ? std::string(1, '\0') : body;
  FILE* in = fmemopen(buffer.data(), body.empty() ? 0 : buffer.size(), "r");
  if (in == nullptr) in = fmemopen(buffer.data(), 1, "r");
  if (in == nullptr) return 0;
  FILE* saved = stdin;
  stdin = in;
  {
    CPOSTData form;
    if (form.GetPOSTData() == 0) {
      form.ValueOf("KVT_TAG_KEY");
      form.ValueOf("KVT_TAG_LOCALE");
      form.DumpNameValues();
      form.DumpRawData();
    }
  }
  stdin = saved;
  std::fclose(in);
  KVTNoKeyElement::cleanUp();
  std::setlocale(LC_ALL, "C");
  return 0;
}
