// The input of a fuzz target as a posted form: the bytes are the form body, read as a
// CGI program reads it (POST, CONTENT_LENGTH, standard input), and the parsed form is
// handed on. Each input starts from the same state (what a posted KVT_TAG_LOCALE sets is
// put back), so that a finding replays alone.
#pragma once

#include <stdlib.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/kvt_element.h"
#include "foundation/kvt_platform_string.h"
#include "foundation/kvt_post_data.h"

namespace kvt_fuzz {

template <typename Visit>
void withPostedForm(const std::uint8_t* data, std::size_t size, Visit visit) {
  std::string body(reinterpret_cast<const char*>(data), size);
  if (body.empty()) return;
  setenv("REQUEST_METHOD", "POST", 1);
  setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
  FILE* in = fmemopen(body.data(), body.size(), "r");
  if (in == nullptr) return;
  FILE* saved = stdin;
  stdin = in;
  {
    CPOSTData form;
    if (form.GetPOSTData() == 0) visit(static_cast<const CPOSTData&>(form));
  }
  stdin = saved;
  std::fclose(in);
  KVTNoKeyElement::cleanUp();
  // A posted KVT_TAG_LOCALE sets the character set and may turn on the DBCS mode.
  std::setlocale(LC_CTYPE, "C");
  KvtPlatformString::setDBCSMode(0);
}

}  // namespace kvt_fuzz
