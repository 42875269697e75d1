#include "pages/framework/page_sections.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

std::string marker(std::string_view quote, std::string_view kind, std::string_view name) {
  std::string m("<!--");
  m.append(quote).append("KVT_SUB_").append(kind).append(name).append(quote).append("-->");
  return m;
}

// Where the end markers of the sections kept so far stand in the template, and their
// lengths: each goes when the page is written up to it, and reads as gone before that.
class KeptEnds {
 public:
  void add(std::size_t at, std::size_t size) {
    ends_.insert(std::upper_bound(ends_.begin(), ends_.end(), std::make_pair(at, size)),
                 {at, size});
  }
  bool holds(std::size_t at) const {
    const auto it = std::lower_bound(ends_.begin(), ends_.end(), std::make_pair(at, std::size_t{0}));
    return it != ends_.end() && it->first == at;
  }
  // Writes text[from, to) to page without the kept end markers in it; those and any
  // that a dropped section took with it (before `to`) are done with.
  void write(std::string_view text, std::size_t from, std::size_t to, std::string& page) {
    std::size_t done = 0;
    for (; done < ends_.size() && ends_[done].first < to; ++done) {
      const auto [at, size] = ends_[done];
      if (at >= from) page.append(text.substr(from, at - from));
      from = std::max(from, at + size);
    }
    if (from < to) page.append(text.substr(from, to - from));
    ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(done));
  }
  void drop(std::size_t to) {
    std::size_t done = 0;
    while (done < ends_.size() && ends_[done].first < to) ++done;
    ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(done));
  }

 private:
  std::vector<std::pair<std::size_t, std::size_t>> ends_;
};

}  // namespace

// The page is written once, front to back: a kept section loses its markers, a dropped
// one goes whole, and the search resumes where the section stood, so a kept section's
// content may hold sections.
std::string keepPageSections(std::string_view text, std::string_view quote,
                             const PageSectionTest& holds) {
  std::string page;
  page.reserve(text.size());
  const std::string opener = std::string("<!--").append(quote).append("KVT_SUB_WHEN_");
  KeptEnds keptEnds;
  std::size_t written = 0;  // text before this is on the page or gone
  std::size_t from = 0;
  while ((from = text.find(opener, from)) != std::string_view::npos) {
    const std::size_t nameAt = from + opener.size();
    const std::size_t nameEnd = text.find(quote, nameAt);
    if (nameEnd == std::string_view::npos) break;
    const std::string_view name = text.substr(nameAt, nameEnd - nameAt);
    const std::string begin = marker(quote, "WHEN_", name);
    const std::string end = marker(quote, "END_", name);
    std::size_t endAt = text.compare(from, begin.size(), begin) == 0
                            ? text.find(end, from + begin.size())
                            : std::string_view::npos;
    while (endAt != std::string_view::npos && keptEnds.holds(endAt)) endAt = text.find(end, endAt + 1);
    if (endAt == std::string_view::npos) {
      from = nameEnd;  // not a whole section: left as written
      continue;
    }
    keptEnds.write(text, written, from, page);
    if (holds(name)) {
      keptEnds.add(endAt, end.size());
      written = from + begin.size();
    } else {
      written = endAt + end.size();
      keptEnds.drop(written);
    }
    from = written;
  }
  keptEnds.write(text, written, text.size(), page);
  return page;
}
