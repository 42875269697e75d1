#include "pages/framework/page_sections.h"

namespace {

std::string marker(std::string_view quote, std::string_view kind, std::string_view name) {
  std::string m("<!--");
  m.append(quote).append("KVT_SUB_").append(kind).append(name).append(quote).append("-->");
  return m;
}

}  // namespace

std::string keepPageSections(std::string_view text, std::string_view quote,
                             const PageSectionTest& holds) {
  std::string page(text);
  const std::string opener = std::string("<!--").append(quote).append("KVT_SUB_WHEN_");
  std::size_t from = 0;
  while ((from = page.find(opener, from)) != std::string::npos) {
    const std::size_t nameAt = from + opener.size();
    const std::size_t nameEnd = page.find(quote, nameAt);
    if (nameEnd == std::string::npos) break;
    const std::string name = page.substr(nameAt, nameEnd - nameAt);
    const std::string begin = marker(quote, "WHEN_", name);
    const std::string end = marker(quote, "END_", name);
    const std::size_t endAt =
        page.compare(from, begin.size(), begin) == 0 ? page.find(end, from + begin.size())
                                                      : std::string::npos;
    if (endAt == std::string::npos) {
      from = nameEnd;  // not a whole section: left as written
      continue;
    }
    if (holds(name)) {
      page.erase(endAt, end.size());
      page.erase(from, begin.size());
    } else {
      page.erase(from, endAt + end.size() - from);
    }
    // Resumes where the section stood: a kept section's content may hold sections.
  }
  return page;
}
