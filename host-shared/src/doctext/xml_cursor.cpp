/*
 * A pull reader over XML text held in memory. Each next() moves pos_ forward and reports one text
 * run, CDATA section, start tag, empty tag or end tag, and skips comments, processing instructions
 * and declarations. The open elements are kept as names separated by '\0' in open_, together with
 * depth_, so each end tag is checked against the innermost open name. A mismatch, or any other
 * malformed construct, becomes an Error that lasts. Names, attribute text and raw text are views
 * into the input and describe only the last event. Attributes are parsed from attrs_ only when
 * asked for, and unescape_xml resolves references both for them and for callers of raw_text.
 */
#include "doctext/xml_cursor.hpp"

#include <charconv>
#include <cstring>

#include "doctext/text_util.hpp"

namespace bt::doctext {
namespace {

// Only the four XML whitespace characters count; no other control character does.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// End of a tag starting at `from` (just after "<"): the index of its ">", honouring quoted
// attribute values; npos when the input ends first.
std::size_t tag_end(std::string_view s, std::size_t from) {
  // While a quote is open, a '>' does not end the tag, and a quote of the other kind is plain
  // text, so in a="x>'y" the tag ends after the closing double quote.
  char quote = 0;
  for (std::size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

XmlCursor::XmlCursor(std::string_view xml) : XmlCursor(xml, Open{}) {}

// The one-argument constructor delegates here with an empty Open, so plain text starts with
// nothing open and at depth zero.
XmlCursor::XmlCursor(std::string_view xml, Open open) : xml_(xml), open_(std::move(open.names)), depth_(open.depth) {
  // Starting past the three byte-order-mark bytes keeps them from reaching the caller as a text
  // event.
  if (xml_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

std::string_view XmlCursor::local_name() const { return local_part(name_); }

XmlCursor::Kind XmlCursor::fail(std::string message) {
  error_ = std::move(message);
  // Storing Error in state_ makes every later next() return at once without reading further.
  return state_ = Kind::Error;
}

XmlCursor::Kind XmlCursor::next() {
  if (state_ == Kind::Error || state_ == Kind::End_of_input) return state_;
  if (state_ == Kind::End) {
    // The element was closed when it was reported; nothing to do here.
  }
  for (;;) {
    if (pos_ >= xml_.size()) return state_ = Kind::End_of_input;
    if (xml_[pos_] != '<') {
      // A text run reaches to the next '<' or to the end of input, and its references are left
      // unresolved for the caller.
      const std::size_t lt = xml_.find('<', pos_);
      const std::size_t end = lt == std::string_view::npos ? xml_.size() : lt;
      text_ = xml_.substr(pos_, end - pos_);
      pos_ = end;
      return state_ = Kind::Text;
    }
    const std::string_view rest = xml_.substr(pos_);
    if (rest.starts_with("<!--")) {
      // The search starts after "<!--", so "<!-->" does not close itself and needs a later "-->".
      const std::size_t e = xml_.find("-->", pos_ + 4);
      if (e == std::string_view::npos) return fail("comment not closed at position " + std::to_string(pos_));
      pos_ = e + 3;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t e = xml_.find("]]>", pos_ + 9);
      if (e == std::string_view::npos) return fail("CDATA not closed at position " + std::to_string(pos_));
      // The offset 9 is the length of "<![CDATA[", so text_ is exactly the bytes between it and
      // "]]>".
      text_ = xml_.substr(pos_ + 9, e - pos_ - 9);
      pos_ = e + 3;
      return state_ = Kind::CData;
    }
    if (rest.starts_with("<?")) {
      // This also covers the XML declaration, which begins with "<?" as well.
      const std::size_t e = xml_.find("?>", pos_ + 2);
      if (e == std::string_view::npos)
        return fail("processing instruction not closed at position " + std::to_string(pos_));
      pos_ = e + 2;
      continue;
    }
    if (rest.starts_with("<!")) {
      // Document type declaration: skipped whole, internal subset included, never read.
      std::size_t i = pos_ + 2;
      // The bracket count spans an internal subset, so a '>' inside "[...]" does not end the
      // declaration; quoted strings are stepped over in the same way.
      int brackets = 0;
      char quote = 0;
      for (; i < xml_.size(); ++i) {
        const char c = xml_[i];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++brackets;
        } else if (c == ']') {
          --brackets;
        } else if (c == '>' && brackets <= 0) {
          break;
        }
      }
      if (i >= xml_.size()) return fail("declaration not closed at position " + std::to_string(pos_));
      pos_ = i + 1;
      continue;
    }
    // The search starts just after '<' and finds the '>' that is not inside a quoted value.
    const std::size_t gt = tag_end(xml_, pos_ + 1);
    if (gt == std::string_view::npos) return fail("tag not closed at position " + std::to_string(pos_));
    std::string_view inner = xml_.substr(pos_ + 1, gt - pos_ - 1);
    const std::size_t at = pos_;
    pos_ = gt + 1;
    if (inner.starts_with("/")) {
      inner.remove_prefix(1);
      while (!inner.empty() && is_space(inner.back())) inner.remove_suffix(1);
      name_ = inner;
      if (name_.empty()) return fail("end tag without a name at position " + std::to_string(at));
      if (depth_ == 0) return fail("end tag </" + std::string(name_) + "> closes no open element");
      // The last open name sits before the final '\0' of `open_`.
      const std::size_t last_end = open_.size() - 1;
      // open_ ends with '\0', so the previous '\0' ends the name before the innermost one. For
      // open_ = "a\0bc\0": last_end is 4, last_start is 1, begin is 2, and expected is "bc".
      const std::size_t last_start = open_.rfind('\0', last_end - 1);
      const std::size_t begin = last_start == std::string::npos ? 0 : last_start + 1;
      const std::string_view expected(open_.data() + begin, last_end - begin);
      if (expected != name_)
        return fail("end tag </" + std::string(name_) + "> does not match <" + std::string(expected) + ">");
      // Cutting at begin removes the innermost name and its terminator, which keeps open_ and
      // depth_ in step.
      open_.resize(begin);
      --depth_;
      return state_ = Kind::End;
    }
    bool empty = false;
    // The slash is removed before the name is split off, so "<a/>" and "<a b='1'/>" both give the
    // name a.
    if (inner.ends_with("/")) {
      empty = true;
      inner.remove_suffix(1);
    }
    std::size_t n = 0;
    while (n < inner.size() && !is_space(inner[n])) ++n;
    // The name runs to the first whitespace. The rest, leading whitespace included, stays raw in
    // attrs_ until an attribute is asked for.
    name_ = inner.substr(0, n);
    attrs_ = inner.substr(n);
    if (name_.empty()) return fail("tag without a name at position " + std::to_string(at));
    // Empty elements are never pushed, so depth_ and open_ stay as they were and no End event
    // follows.
    if (empty) return state_ = Kind::Empty;
    // depth_ counts the elements already open, so with limit_depth(2) the third nested start tag
    // fails; empty tags are not checked.
    if (depth_ >= max_depth_) {
      too_deep_ = true;
      return fail("elements nested deeper than " + std::to_string(max_depth_) + " levels at position " +
                  std::to_string(at));
    }
    open_.append(name_);
    open_.push_back('\0');
    ++depth_;
    return state_ = Kind::Start;
  }
}

std::optional<std::string> XmlCursor::attribute(std::string_view qname) const { return find_attribute(qname, false); }

std::optional<std::string> XmlCursor::attribute_local(std::string_view local) const {
  return find_attribute(local, true);
}

// Walks name="value" pairs in order and returns the first match. A malformed pair before the match
// ends the scan with nothing, and so does a bad reference in the matched value.
std::optional<std::string> XmlCursor::find_attribute(std::string_view qname, bool by_local) const {
  std::string_view a = attrs_;
  std::size_t i = 0;
  while (i < a.size()) {
    while (i < a.size() && is_space(a[i])) ++i;
    const std::size_t name_start = i;
    while (i < a.size() && a[i] != '=' && !is_space(a[i])) ++i;
    const std::string_view name = a.substr(name_start, i - name_start);
    while (i < a.size() && is_space(a[i])) ++i;
    // A name without '=' after it, such as a stray word, stops the whole scan.
    if (i >= a.size() || a[i] != '=') return std::nullopt;
    ++i;
    while (i < a.size() && is_space(a[i])) ++i;
    if (i >= a.size() || (a[i] != '"' && a[i] != '\'')) return std::nullopt;
    const char q = a[i++];
    // A value ends at the next quote of the same kind; nothing inside it escapes a quote.
    const std::size_t close = a.find(q, i);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view raw = a.substr(i, close - i);
    i = close + 1;
    // With by_local, "r:id" and "x:id" both match "id"; without it, the whole name must be equal.
    if ((by_local ? local_part(name) : name) == qname) {
      std::string out;
      if (!unescape_xml(raw, out)) return std::nullopt;
      return out;
    }
  }
  return std::nullopt;
}

// Appends to out rather than replacing it. On false, out holds the text up to the failing
// reference, so callers cut it back to its earlier size.
bool unescape_xml(std::string_view raw, std::string& out) {
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      return true;
    }
    out.append(raw.substr(i, amp - i));
    const std::size_t semi = raw.find(';', amp + 1);
    // An '&' with no ';' after it anywhere in the run fails the whole run.
    if (semi == std::string_view::npos) return false;
    const std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    if (ref == "lt") out.push_back('<');
    else if (ref == "gt") out.push_back('>');
    else if (ref == "amp") out.push_back('&');
    else if (ref == "apos") out.push_back('\'');
    else if (ref == "quot") out.push_back('"');
    else if (ref.starts_with("#")) {
      std::string_view digits = ref.substr(1);
      int base = 10;
      // Only a lower-case x selects hexadecimal. "&#X41;" passes "X41" to a base-10 parse, which
      // fails.
      if (digits.starts_with("x")) {
        base = 16;
        digits.remove_prefix(1);
      }
      std::uint32_t cp = 0;
      if (digits.empty()) return false;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
      // The digits must be consumed to the ';' and must fit 32 bits, so "&#65a;" fails.
      if (ec != std::errc() || p != digits.data() + digits.size()) return false;
      // For example, "&#x41;" gives 0x41 and appends "A", while "&#0;" and "&#xD800;" fail.
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      append_utf8(out, cp);
    } else {
      return false;
    }
    i = semi + 1;
  }
  return true;
}

}  // namespace bt::doctext
