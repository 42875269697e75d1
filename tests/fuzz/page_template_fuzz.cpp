// The pages' tag engines over hostile templates and values: the whole-text tag loop
// (substituteWholeText), the streaming pass through the page's KVTBuffer as the
// renderers drive it (tags replaced, kept or copied; a repeat block captured and
// replayed), the row rule replaceVariableInBuffer, the template sections kept or
// dropped by name (keepPageSections), and the reading of the fields a template's form
// offers (OfferedFields), asked about the value as a field name.
// Input: the first line is the value put in for every tag, the rest the template.
#include <cstdint>
#include <string>

#include "foundation/kvt_element.h"
#include "hardware/offered_fields.h"
#include "pages/framework/page_sections.h"
#include "pages/framework/tl_common_cgi.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

KVTString text(const std::string& s) { return KVTString(s.data(), static_cast<unsigned>(s.size())); }

// A page object whose template is given instead of read from a file.
class FuzzPage : public TLCommonCGI {
 public:
  // The streaming loop of the renderers, without the parts that end the process.
  void stream(const KVTString& value) {
    buffer.init(htmlText, 2 * static_cast<int>(htmlText.length()), nullptr);
    int round = 0;
    KVTString name;  // read in place, as the renderers read their tags
    for (;;) {
      int start = static_cast<int>(buffer.indexOf(tagPrefix));
      if (start == 0) break;
      int end = 0;
      readVariable(start, end, name);
      if (name == "KVT_SUB_STOP") break;
      switch (round++ % 3) {
        case 0:
          replaceVariable(value, start, end);
          break;
        case 1:
          replaceVariable(static_cast<const char*>(value), start, end);
          break;
        default:
          getVariableBounds(start, start, end);
          buffer.copy(end);
          break;
      }
    }
    buffer.copy(buffer.length() + 1);
  }

  // A repeat block from the first tag to the row end marker, replayed twice.
  void repeat(const KVTString& value) {
    buffer.init(htmlText, 2 * static_cast<int>(htmlText.length()), nullptr);
    int from = static_cast<int>(buffer.indexOf(tagPrefix));
    if (from == 0) return;
    int to = static_cast<int>(buffer.indexOf(repEndMarker, static_cast<unsigned>(from)));
    if (to == 0) to = buffer.length() + 1;
    buffer.copy(from);
    buffer.repInit(from, to);
    for (int row = 0; row < 2; ++row) {
      buffer.repReset();
      for (;;) {
        int start = static_cast<int>(buffer.repIndexOf(tagPrefix, static_cast<unsigned>(buffer.repPosition())));
        if (start == 0) break;
        int end = 0;
        if (row == 0) {
          delete[] getRepVariable(start, end);
        } else {
          KVTString name;
          readRepVariable(start, end, name);
        }
        replaceRepVariable(value, start, end);
      }
      buffer.repCopy(buffer.repLength() + 1);
    }
    buffer.skipRepBlock();
    buffer.copy(buffer.length() + 1);
  }

  void setHtmlTemplate() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = kvt_fuzz::splitInput(data, size, 2);
  const KVTString value = text(parts[0]);
  const KVTString tmpl = text(parts[1]);
  {
    FuzzPage page;
    page.htmlText = tmpl;
    page.substituteWholeText([&](const KVTString&, KVTString& v) {
      v = value;
      return 1;
    });

    page.htmlText = tmpl;
    page.stream(value);
    page.repeat(value);

    KVTString row = tmpl;
    unsigned at = row.indexOf(page.tagPrefix);
    if (at != 0) page.replaceVariableInBuffer(row, value, static_cast<int>(at) + 1);
    page.getVariable(static_cast<int>(at));

    // Some names hold and some do not, by the value's length, so both ways are taken.
    const std::string kept = keepPageSections(parts[1], "\"", [&](std::string_view name) {
      return (name.size() + parts[0].size()) % 2 == 0;
    });
    if (kept.size() > parts[1].size()) __builtin_trap();  // sections only ever take text out
  }
  {
    const OfferedFields fields = OfferedFields::of(parts[1], "kvtcgtst.exe");
    fields.offers(parts[0]);
    for (const std::string& name : fields.inOrder()) fields.offers(name);
  }
  KVTNoKeyElement::cleanUp();
  return 0;
}
