#pragma once
// Text patterns made of literal runs and "*" wildcards, matched against a whole text.
#include <string>
#include <string_view>
#include <vector>

namespace bt::acl {

// Literal runs separated by wildcards; a wildcard stands for any run of bytes, the empty
// run included. Matching is byte for byte, so case-sensitive. A default-constructed
// pattern admits only the empty text.
class WildcardPattern {
 public:
  void append_literal(std::string_view text);
  void append_wildcard();
  bool matches(std::string_view text) const;
  bool has_wildcard() const { return runs_.size() > 1; }

 private:
  std::vector<std::string> runs_{std::string()};  // the literal text before, between and after the wildcards
};

// A window-label or link pattern: "*" is the wildcard, every other character stands for
// itself ("*" admits every label, "pm_window" exactly that one, "mailto:*" every text that
// begins with "mailto:").
class GlobPattern {
 public:
  explicit GlobPattern(std::string_view source);
  bool matches(std::string_view text) const { return pattern_.matches(text); }
  const std::string& source() const { return source_; }

 private:
  std::string source_;
  WildcardPattern pattern_;
};

}  // namespace bt::acl
