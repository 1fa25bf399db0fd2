#include "permissions/glob.hpp"

namespace bt::acl {

void WildcardPattern::append_literal(std::string_view text) { runs_.back().append(text); }

void WildcardPattern::append_wildcard() {
  // Two wildcards in a row admit exactly what one admits.
  if (runs_.size() > 1 && runs_.back().empty()) return;
  runs_.emplace_back();
}

bool WildcardPattern::matches(std::string_view text) const {
  if (runs_.size() == 1) return text == runs_.front();
  const std::string& head = runs_.front();
  const std::string& tail = runs_.back();
  if (text.size() < head.size() + tail.size()) return false;
  if (!text.starts_with(head) || !text.ends_with(tail)) return false;
  // With "*" as the only operator, taking each middle run at its leftmost place is enough.
  std::string_view middle = text.substr(head.size(), text.size() - head.size() - tail.size());
  for (std::size_t i = 1; i + 1 < runs_.size(); ++i) {
    std::size_t at = middle.find(runs_[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + runs_[i].size());
  }
  return true;
}

GlobPattern::GlobPattern(std::string_view source) : source_(source) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] != '*') continue;
    pattern_.append_literal(source.substr(start, i - start));
    pattern_.append_wildcard();
    start = i + 1;
  }
  pattern_.append_literal(source.substr(start));
}

}  // namespace bt::acl
