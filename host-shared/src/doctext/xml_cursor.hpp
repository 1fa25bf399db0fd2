#pragma once
// A pull reader of XML text held in memory, for the document parts.
//
// Hand-written because the walker must see text runs before their references are resolved
// (a run with an unknown entity is dropped whole, the walk goes on) and must never load a
// DTD or expand an entity other than the five predefined ones and character references;
// the readers of libxml2 either expand, or stop at the first undeclared entity.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bt::doctext {

class XmlCursor {
 public:
  enum class Kind { Start, End, Empty, Text, CData, End_of_input, Error };

  // The elements open at some point of a document, to read on from there.
  struct Open {
    std::string names;  // each followed by '\0'
    int depth = 0;
  };

  // A UTF-8 byte-order mark at the start is skipped.
  explicit XmlCursor(std::string_view xml);
  // The same for text that goes on from a point where the elements `open` are open (a
  // document read in runs): its end tags close them.
  XmlCursor(std::string_view xml, Open open);

  // A start tag deeper than `levels` ends the walk with Error, and `too_deep` tells why.
  void limit_depth(int levels) { max_depth_ = levels; }
  bool too_deep() const { return too_deep_; }

  // The next event. Comments, processing instructions, the XML declaration and the
  // document type declaration are skipped. After Error or End_of_input it stays there.
  Kind next();

  // Of the last Start, End or Empty event: the whole name and the part after its first ":".
  std::string_view name() const { return name_; }
  std::string_view local_name() const;
  // Of the last Start or Empty event: the value of the attribute with this exact name,
  // references resolved; nothing when absent or malformed.
  std::optional<std::string> attribute(std::string_view qname) const;
  // The same, for the first attribute whose name after its first ":" is `local`.
  std::optional<std::string> attribute_local(std::string_view local) const;
  // Of the last Text or CData event: the raw text (references not yet resolved).
  std::string_view raw_text() const { return text_; }
  // Of the last Error event.
  const std::string& error() const { return error_; }
  // Element depth after the last event.
  int depth() const { return depth_; }
  // The elements open after the last event.
  Open open_elements() const { return {open_, depth_}; }

 private:
  Kind fail(std::string message);
  std::optional<std::string> find_attribute(std::string_view name, bool by_local) const;
  std::string_view xml_;
  std::size_t pos_ = 0;
  std::string_view name_;
  std::string_view attrs_;
  std::string_view text_;
  std::string error_;
  std::string open_;  // names of open elements, each followed by '\0'
  int depth_ = 0;
  int max_depth_ = INT32_MAX;
  bool too_deep_ = false;
  Kind state_ = Kind::Text;
};

// Resolves the five predefined entities and decimal or lower-case-x hexadecimal character
// references. Nothing when the text holds any other reference, a malformed one, or one to
// zero or to a value that is no Unicode scalar.
bool unescape_xml(std::string_view raw, std::string& out);

// Local part of a qualified name (after the first ":").
inline std::string_view local_part(std::string_view qname) {
  const auto colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

}  // namespace bt::doctext
