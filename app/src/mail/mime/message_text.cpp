#include "mail/mime/message_text.hpp"

#include <gmime/gmime.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "mail/mime/charset.hpp"
#include "mail/mime/encoded_words.hpp"
#include "mail/mime/header_cut.hpp"
#include "mail/mime/html/text.hpp"
#include "util/ascii.hpp"
#include "util/fuzz_plant.hpp"
#include "util/utf8.hpp"

namespace bt::mail {
namespace {

GMimeParserOptions* parser_options() {
  static GMimeParserOptions* options = [] {
    g_mime_init();
    GMimeParserOptions* o = g_mime_parser_options_new();
    // Undeclared 8-bit header bytes: UTF-8, else the Korean legacy code page.
    static const char* fallback[] = {"utf-8", "cp949", nullptr};
    g_mime_parser_options_set_fallback_charsets(o, fallback);
    return o;
  }();
  return options;
}

struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref>;

// Where the body starts in a message whose header block no blank line ends: at the first
// line that is neither a field (nor an mbox envelope line among them) nor a continuation (a
// line that starts with a blank). npos when a blank line ends the block, or the bytes end
// within it.
std::size_t unterminated_header_end(std::string_view raw) {
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t eol = raw.find('\n', i);
    std::string_view line = raw.substr(i, eol == std::string_view::npos ? std::string_view::npos : eol - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return std::string_view::npos;
    if (line[0] != ' ' && line[0] != '\t' && !is_header_block_line(line)) return i;
    if (eol == std::string_view::npos) break;
    i = eol + 1;
  }
  return std::string_view::npos;
}

// A parsed message and the bytes it reads from. The parser reads the caller's bytes in
// place (the message's parts are windows on them, so `raw` must outlive the message); a
// header block that needed its blank line or with fields cut to size is read from a copy
// the message keeps.
class ParsedMessage {
 public:
  explicit ParsedMessage(std::string_view raw) {
    GMimeParserOptions* options = parser_options();
    // With no blank line after the header block the parser reads on for fields past the
    // line the body starts with, or drops that line: the blank line goes in before it, and
    // the cut below then leaves the body as it stands.
    if (const std::size_t body = unterminated_header_end(raw); body != std::string_view::npos && body > 0) {
      const bool crlf = body >= 2 && raw[body - 2] == '\r';
      ended_.reserve(raw.size() + 2);
      ended_.append(raw.substr(0, body)).append(crlf ? "\r\n" : "\n").append(raw.substr(body));
      raw = ended_;
    }
    if (std::optional<std::string> cut = cut_long_header_fields(raw)) {
      cut_ = std::move(*cut);
      raw = cut_;
    }
    // A byte array over the bytes that neither the stream nor this object frees.
    bytes_ = g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(raw.data())), raw.size());
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(bytes_));
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    message_.reset(g_mime_parser_construct_message(parser.get(), options));
  }
  ~ParsedMessage() {
    message_.reset();
    g_byte_array_free(bytes_, FALSE);  // the array only; the bytes are the caller's
  }
  ParsedMessage(const ParsedMessage&) = delete;
  ParsedMessage& operator=(const ParsedMessage&) = delete;

  GMimeMessage* get() const { return message_.get(); }
  explicit operator bool() const { return message_ != nullptr; }

 private:
  std::string cut_;
  std::string ended_;
  GByteArray* bytes_ = nullptr;
  GPtr<GMimeMessage> message_;
};

// The bytes of `source` from its start, or nullopt when they cannot all be read.
std::optional<std::string> stream_bytes(GMimeStream* source) {
  const gint64 length = source ? g_mime_stream_length(source) : -1;
  if (length < 0 || g_mime_stream_reset(source) != 0) return std::nullopt;
  std::string out;
  out.resize_and_overwrite(static_cast<std::size_t>(length), [source](char* data, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = g_mime_stream_read(source, data + got, n - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  });
  if (out.size() != static_cast<std::size_t>(length)) return std::nullopt;
  return out;
}

std::string part_bytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  GMimeStream* source = g_mime_data_wrapper_get_stream(content);
  const gint64 length = source ? g_mime_stream_length(source) : -1;
  const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
  if (encoding == GMIME_CONTENT_ENCODING_DEFAULT || encoding == GMIME_CONTENT_ENCODING_7BIT ||
      encoding == GMIME_CONTENT_ENCODING_8BIT || encoding == GMIME_CONTENT_ENCODING_BINARY) {
    // Nothing to undo: the bytes as they stand, read once.
    if (auto out = stream_bytes(source)) return std::move(*out);
  }
  if (encoding == GMIME_CONTENT_ENCODING_BASE64) {
    // The parser's decoder drops a last group that has no padding.
    if (auto out = stream_bytes(source)) return base64_decode_lenient(*out);
  }
  // Sized for the encoded bytes, which are never fewer than the decoded ones.
  GPtr<GMimeStream> mem(
      g_mime_stream_mem_new_with_byte_array(g_byte_array_sized_new(length > 0 ? static_cast<guint>(length) : 0)));
  g_mime_data_wrapper_write_to_stream(content, mem.get());
  GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  return arr ? std::string(reinterpret_cast<const char*>(arr->data), arr->len) : std::string();
}

// Whether a body reads as lines of words: among its lines that hold anything, at least half
// hold a blank between two other characters. A base64 encoder writes none; plain text is
// full of them.
bool lines_of_words(std::string_view text) {
  std::size_t lines = 0, worded = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    const std::size_t last = line.find_last_not_of(" \t\r");
    ++lines;
    const std::string_view inner = line.substr(first, last - first + 1);
    if (inner.find_first_of(" \t") != std::string_view::npos) ++worded;
  }
  return lines > 0 && 2 * worded >= lines;
}

// Whether a reading of bytes is text: it is not blank, holds no control character and no
// U+FFFD, nine characters in ten are letters, digits, blanks, printable ASCII or CJK
// punctuation, and a long text in a script that spaces its words has a blank every 24
// characters at least. Base64 decoding of words gives bytes that fail this in every code
// page (Cyrillic letters read from them never have blanks between).
bool text_like(std::string_view text) {
  std::size_t chars = 0, wordish = 0, blanks = 0, unspaced = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = bt::utf8::next(text, i);
    ++chars;
    if (c == 0xFFFD || (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || (c >= 0x7F && c <= 0x9F)) return false;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') ++blanks;
    const bool cjk = (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
                     (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x0E00 && c <= 0x0E7F);
    if (cjk) ++unspaced;
    if (c < 0x7F || cjk || u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c)) ||
        u_isUWhiteSpace(static_cast<UChar32>(c)))
      ++wordish;
  }
  if (blanks == chars || 10 * wordish < 9 * chars) return false;
  return chars < 24 || 2 * unspaced >= chars || 24 * blanks >= chars;
}

// Whether some reading turns bytes into text: the label's when it reads them cleanly (null
// or empty: none), or the detected one.
bool reads_as_text(std::string_view bytes, const char* label) {
  if (label && *label) {
    if (auto d = decode_bytes(bytes, label); d && !d->malformed && text_like(d->text)) return true;
  }
  return text_like(detect_and_decode(bytes));
}

// Whether a body labelled base64 is plain text under a wrong label: lines of words (or text
// with marks outside the alphabet) whose decoded bytes no reading turns into text. Base64 is
// otherwise read as RFC 2045 reads it (see base64_decode_lenient): a missing padding, a stray
// mark or a blank does not make it text.
bool plain_under_base64_label(std::string_view body, const char* label) {
  // Marks outside the alphabet (blanks, line ends and padding aside), which no encoder writes
  // either, make a word of one line text as blanks do.
  const bool marks =
      body.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \t\r\n") !=
      std::string_view::npos;
  return (marks || lines_of_words(body)) && !reads_as_text(base64_decode_lenient(body), label);
}

// The raw value of the first (or the last) header `name` of `obj`, ASCII case ignored.
const char* raw_header(GMimeObject* obj, std::string_view name, bool last = false) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(obj);
  if (!headers) return nullptr;
  const char* found = nullptr;
  for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
    const char* n = g_mime_header_get_name(h);
    if (n && bt::ascii_iequals(n, name)) {
      const char* v = g_mime_header_get_raw_value(h);
      found = v ? v : "";
      if (!last) break;
    }
  }
  return found;
}

// Whether a Content-Type value starts with a type and a subtype, RFC 2045 tokens with
// comments and blanks around them.
bool names_type_and_subtype(std::string_view v) {
  std::size_t i = 0;
  auto skip_cfws = [&] {
    for (;;) {
      while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == '\r' || v[i] == '\n')) ++i;
      if (i >= v.size() || v[i] != '(') return;
      int depth = 0;
      for (; i < v.size(); ++i) {
        if (v[i] == '\\') ++i;
        else if (v[i] == '(') ++depth;
        else if (v[i] == ')' && --depth == 0) break;
      }
      if (i < v.size()) ++i;
    }
  };
  auto token = [&] {
    const std::size_t from = i;
    while (i < v.size() && v[i] > ' ' && v[i] < 127 &&
           std::string_view("()<>@,;:\\\"/[]?=").find(v[i]) == std::string_view::npos)
      ++i;
    return i > from;
  };
  skip_cfws();
  if (!token()) return false;
  skip_cfws();
  if (i >= v.size() || v[i] != '/') return false;
  ++i;
  skip_cfws();
  return token();
}

// A part whose Content-Type does not parse, or names no subtype, is text/plain;
// charset=us-ascii (RFC 2045 §5.2); the parser takes it for application/octet-stream.
bool type_is_default(GMimeObject* obj) {
  const char* v = raw_header(obj, "Content-Type", true);
  return v && !names_type_and_subtype(v);
}

bool is_type(GMimeObject* obj, const char* type, const char* subtype) {
  GMimeContentType* ct = g_mime_object_get_content_type(obj);
  return ct && g_mime_content_type_is_type(ct, type, subtype);
}

bool is_plain(GMimeObject* obj) {
  return GMIME_IS_PART(obj) && (type_is_default(obj) || is_type(obj, "text", "plain"));
}

bool is_html(GMimeObject* obj) { return GMIME_IS_PART(obj) && !type_is_default(obj) && is_type(obj, "text", "html"); }

bool is_attachment(GMimeObject* obj) {
  const char* d = g_mime_object_get_disposition(obj);
  return d && bt::ascii_iequals(d, "attachment");
}

const char* charset_of(GMimeObject* obj) {
  if (type_is_default(obj)) return "us-ascii";
  return g_mime_object_get_content_type_parameter(obj, "charset");
}

// The body of a part labelled base64 as it stands, when it is plain text under that label;
// else nullopt.
std::optional<std::string> mislabelled_base64(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content || g_mime_data_wrapper_get_encoding(content) != GMIME_CONTENT_ENCODING_BASE64) return std::nullopt;
  std::optional<std::string> raw = stream_bytes(g_mime_data_wrapper_get_stream(content));
  if (!raw || !plain_under_base64_label(*raw, charset_of(GMIME_OBJECT(part)))) return std::nullopt;
  return raw;
}

// ---- primary reading: the message's text and HTML bodies --------------------------------

struct BodyRef {
  GMimePart* part;
  bool html;
};

void collect_primary(GMimeObject* obj, std::vector<BodyRef>& text, std::vector<BodyRef>& html, int depth) {
  if (!obj || depth > 32) return;
  if (GMIME_IS_MULTIPART(obj)) {
    GMimeMultipart* mp = GMIME_MULTIPART(obj);
    const bool alternative = is_type(obj, "multipart", "alternative");
    const std::size_t text_before = text.size(), html_before = html.size();
    bool saw_plain = false, saw_html = false;
    std::vector<BodyRef> alt_plain, alt_html;
    for (int i = 0; i < g_mime_multipart_get_count(mp); ++i) {
      GMimeObject* child = g_mime_multipart_get_part(mp, i);
      if (alternative && GMIME_IS_PART(child) && !is_attachment(child)) {
        if (is_plain(child)) {
          text.push_back({GMIME_PART(child), false});
          alt_plain.push_back({GMIME_PART(child), false});
          saw_plain = true;
          continue;
        }
        if (is_html(child)) {
          html.push_back({GMIME_PART(child), true});
          alt_html.push_back({GMIME_PART(child), true});
          saw_html = true;
          continue;
        }
      }
      collect_primary(child, text, html, depth + 1);
    }
    if (alternative) {
      saw_html = saw_html || html.size() > html_before;
      saw_plain = saw_plain || text.size() > text_before;
      if (!saw_plain)
        for (auto& h : alt_html) text.insert(text.begin() + static_cast<long>(text_before), h);
      if (!saw_html)
        for (auto& p : alt_plain) html.insert(html.begin() + static_cast<long>(html_before), p);
    }
    return;
  }
  if (!GMIME_IS_PART(obj) || is_attachment(obj)) return;  // attached messages are attachments
  if (is_plain(obj)) {
    text.push_back({GMIME_PART(obj), false});
    html.push_back({GMIME_PART(obj), false});
  } else if (is_html(obj)) {
    text.push_back({GMIME_PART(obj), true});
    html.push_back({GMIME_PART(obj), true});
  }
}

// A part's text as the primary reading decodes it: the declared charset, else UTF-8. With
// `checked` false, UTF-8 bytes are taken as they stand, for a caller whose garbled test reads
// a malformed sequence as the U+FFFD its decoding would give and drops the text.
// Whether bytes that name no charset (or US-ASCII, what a server reports for none) switch into
// ISO-2022 by their escapes: 7-bit, they read as ASCII, escapes and all.
bool unlabelled_iso2022(const char* cs, std::string_view bytes) {
  return (!cs || bt::ascii_iequals(cs, "us-ascii")) && bytes.find('\x1b') != std::string_view::npos;
}

std::string primary_text(GMimePart* part, bool checked = true) {
  std::string bytes = part_bytes(part);
  const char* cs = charset_of(GMIME_OBJECT(part));
  if (unlabelled_iso2022(cs, bytes)) return read_unlabelled(bytes).text;
  if ((!cs || names_utf8(cs)) && (!checked || bt::utf8::valid(bytes))) return bytes;
  if (cs) {
    if (auto d = decode_bytes(bytes, cs)) return std::move(d->text);
  }
  return bt::utf8::repair(bytes);
}

std::optional<std::string> usable(std::string text) {
  std::string repaired = repair_mojibake(text);
  if (looks_garbled(repaired)) return std::nullopt;
  return repaired;
}

// ---- secondary reading: the tree of parts ----------------------------------------------

std::optional<std::string> secondary_text(GMimePart* part) {
  std::string bytes = part_bytes(part);
  const char* cs = charset_of(GMIME_OBJECT(part));
  if (unlabelled_iso2022(cs, bytes)) return read_unlabelled(bytes).text;
  if (!cs) {
    if (!bt::utf8::valid(bytes)) return std::nullopt;
    return bytes;
  }
  auto d = decode_bytes(bytes, cs);
  if (!d) return std::nullopt;
  return std::move(d->text);
}

// The slots the tree of parts fills: the first usable plain and HTML texts of the body, the
// same of its attachments (Content-Disposition: attachment; shown only when no body part
// reads), and the first plain part labelled base64 that is plain text, as it stands (shown
// only when nothing else reads).
struct BodySlots {
  std::optional<std::string> text, html, attached_text, attached_html, as_it_stands;
};

// A part's bytes as its label reads them when they read cleanly, else as detected.
std::string read_as_labelled(const std::string& bytes, const char* cs) {
  if ((!cs || names_utf8(cs)) && bt::utf8::valid(bytes)) return bytes;
  if (cs) {
    if (auto d = decode_bytes(bytes, cs); d && !d->malformed) return std::move(d->text);
  }
  return detect_and_decode(bytes);
}

void collect_body_parts(GMimeObject* obj, BodySlots& slots, int depth) {
  if (!obj || depth > 32) return;
  if (GMIME_IS_PART(obj)) {
    const bool plain = is_plain(obj);
    if (plain) {
      if (std::optional<std::string> raw = mislabelled_base64(GMIME_PART(obj))) {
        if (!slots.as_it_stands) slots.as_it_stands = repair_mojibake(read_as_labelled(*raw, charset_of(obj)));
        return;
      }
    }
    if (plain || is_html(obj)) {
      std::optional<std::string> candidate;
      if (auto t = secondary_text(GMIME_PART(obj))) {
        std::string c = repair_mojibake(*t);
        if (!looks_garbled(c)) candidate = std::move(c);
      }
      if (!candidate) {
        // A plain part that reads as garbage twice is no text: an HTML part beside it shows
        // instead. A part read as UTF-8 (whole, or with the stray bytes of another code page
        // replaced) is text all the same: a U+FFFD it holds is its writer's.
        UnlabelledReading c = read_unlabelled(part_bytes(GMIME_PART(obj)));
        bool blank = true;
        for (char ch : c.text)
          if (!(ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n')) blank = false;
        if (!blank && (c.utf8 || !(plain && looks_garbled(c.text)))) candidate = std::move(c.text);
      }
      const bool attached = is_attachment(obj);
      std::optional<std::string>& slot =
          plain ? (attached ? slots.attached_text : slots.text) : (attached ? slots.attached_html : slots.html);
      if (candidate && !slot) slot = std::move(candidate);
    }
    return;
  }
  if (GMIME_IS_MULTIPART(obj)) {
    GMimeMultipart* mp = GMIME_MULTIPART(obj);
    for (int i = 0; i < g_mime_multipart_get_count(mp); ++i)
      collect_body_parts(g_mime_multipart_get_part(mp, i), slots, depth + 1);
    return;
  }
  if (GMIME_IS_MESSAGE_PART(obj)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
    if (inner) collect_body_parts(g_mime_message_get_mime_part(inner), slots, depth + 1);
  }
}

// The garbled test's counts of `html`, the HTML form of a text with `counts`: the form only
// adds ASCII that is neither blank nor a control ("<html><body>", "<br/>" for each line feed,
// "&lt;" for each "<", "</body></html>") and drops carriage returns, so it has as many
// characters more as it has bytes more.
GarbleCounts html_form_counts(GarbleCounts counts, std::string_view text, std::string_view html) {
  counts.chars = counts.chars + html.size() - text.size();
  counts.blank = false;
  return counts;
}

MessageText extract_from(GMimeMessage* msg, std::string_view raw) {
  std::optional<std::string> t1, h1;
  if (msg) {
    std::vector<BodyRef> text, html;
    collect_primary(g_mime_message_get_mime_part(msg), text, html, 0);
    // The text and the HTML body are often one part, decoded once. A plain part's HTML form
    // differs from its text only in ASCII that the repair and the garbled test weigh alike
    // in every reading, so the text is repaired and tested once for both.
    GMimePart* decoded_part = nullptr;
    std::string decoded;
    auto decode = [&](GMimePart* part) -> const std::string& {
      if (part != decoded_part) {
        decoded_part = part;
        decoded = primary_text(part);
      }
      return decoded;
    };
    GMimePart* repaired_part = nullptr;
    std::string repaired;
    GarbleCounts counts;
    auto repair = [&](GMimePart* part) -> const std::string& {
      if (part != repaired_part) {
        repaired_part = part;
        // Malformed UTF-8 is garbled for both readings: it needs no check of its own.
        repaired = part == decoded_part ? decoded : primary_text(part, false);
        if (auto better = repaired_reading(repaired)) repaired = std::move(*better);
        counts = count_garble(repaired);
      }
      return repaired;
    };
    // A plain part labelled base64 that is no base64 gives neither reading (see
    // collect_body_parts).
    GMimePart* checked_part = nullptr;
    bool mislabelled = false;
    auto readable_plain = [&](GMimePart* part) {
      if (part != checked_part) {
        checked_part = part;
        mislabelled = mislabelled_base64(part).has_value();
      }
      return !mislabelled;
    };
    if (!html.empty()) {
      const BodyRef& b = html.front();
      if (b.html) {
        h1 = usable(decode(b.part));
      } else if (readable_plain(b.part)) {
        const std::string& s = repair(b.part);
        std::string form = plain_to_html(s);
        if (!looks_garbled(html_form_counts(counts, s, form))) h1 = std::move(form);
      }
    }
    if (!text.empty()) {
      const BodyRef& b = text.front();
      if (b.html) {
        t1 = usable(html_render_simple(decode(b.part)));
      } else if (readable_plain(b.part)) {
        repair(b.part);
        if (!looks_garbled(counts)) t1 = std::move(repaired);
      }
    }
  }
  BodySlots second;
  if (!msg || !t1 || !h1) {
    if (msg) collect_body_parts(g_mime_message_get_mime_part(msg), second, 0);
  }
  MessageText out;
  std::optional<std::string> text = t1 ? std::move(t1) : std::move(second.text);
  out.html = h1 ? std::move(h1) : std::move(second.html);
  if (!text && !out.html) {
    text = std::move(second.attached_text);
    out.html = std::move(second.attached_html);
  }
  if (text) out.display = std::move(*text);
  else if (out.html) out.display = html_to_plain_text(*out.html);
  else if (second.as_it_stands) out.display = std::move(*second.as_it_stands);
  else out.display = detect_and_decode(raw);
  return out;
}

// ---- header fields -------------------------------------------------------------------------

void format_list(InternetAddressList* list, std::vector<std::string>& parts, int depth) {
  if (!list || depth > 8) return;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* ia = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(ia)) {
      format_list(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), parts, depth + 1);
      continue;
    }
    const char* name = internet_address_get_name(ia);
    const char* addr =
        INTERNET_ADDRESS_IS_MAILBOX(ia) ? internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)) : nullptr;
    std::string n = name ? name : "";
    std::string a = addr ? addr : "";
    // A field that is only an encoded word, with no address: the parser takes the word for
    // the address, but it is a name.
    if (n.empty() && a.find("=?") != std::string::npos && a.find('@') == std::string::npos) {
      n = decode_header_value(a);
      a.clear();
    }
    // A quoted string with no address (the words such a field holds, decoded): the name.
    if (n.empty() && a.size() >= 2 && a.front() == '"' && a.back() == '"' && a.find('@') == std::string::npos) {
      for (std::size_t k = 1; k + 1 < a.size(); ++k) {
        if (a[k] == '\\' && k + 2 < a.size()) ++k;
        n += a[k];
      }
      a.clear();
    }
    std::string one;
    if (!a.empty() && !n.empty()) one = n + " <" + a + ">";
    else if (!a.empty()) one = a;
    else one = n;
    if (!one.empty()) parts.push_back(std::move(one));
  }
}

std::string format_address_list(InternetAddressList* list) {
  std::vector<std::string> parts;
  format_list(list, parts, 0);
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += ", ";
    joined += parts[i];
  }
  return repair_mojibake(joined);
}

std::string rfc3339(GDateTime* dt) {
  GTimeSpan offset = g_date_time_get_utc_offset(dt) / G_TIME_SPAN_MINUTE;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", g_date_time_get_year(dt), g_date_time_get_month(dt),
                g_date_time_get_day_of_month(dt), g_date_time_get_hour(dt), g_date_time_get_minute(dt),
                g_date_time_get_second(dt));
  std::string out = buf;
  if (offset == 0) return out + "Z";
  long mins = offset < 0 ? -offset : offset;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', mins / 60, mins % 60);
  return out + buf;
}

// A raw header value as `repair_header_text` reads it; nullopt when blank.
std::optional<std::string> reread_value(const char* raw) {
  if (!raw) return std::nullopt;
  std::string v = repair_mojibake(decode_header_value(raw));
  for (char c : v)
    if (!(c == ' ' || c == '\t' || c == '\r' || c == '\n')) return v;
  return std::nullopt;
}

std::optional<std::string> reread_header(GMimeMessage* msg, std::string_view name) {
  if (!msg) return std::nullopt;
  return reread_value(raw_header(GMIME_OBJECT(msg), name));
}

// The Subject from the raw values of the first and the last Subject field (null: none). The
// parsed Subject is the last one, decoded here: GMime joins adjacent base64 words before
// decoding them and loses what follows a padded word.
std::string subject_text(const char* first, const char* last) {
  std::string s = last ? repair_mojibake(decode_header_value(last)) : "(no subject)";
  return pick_better_text(s, reread_value(first));
}

// The addresses of every top-level field `name`, their names' encoded words read as the
// Subject's are (the parser joins adjacent base64 words before decoding and loses what
// follows a padded one, and joins whole ISO-2022-JP words into a malformed pair).
std::string address_field(GMimeMessage* msg, std::string_view name) {
  GPtr<InternetAddressList> all(internet_address_list_new());
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(msg));
  for (int i = 0; headers && i < g_mime_header_list_get_count(headers); ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
    const char* n = g_mime_header_get_name(h);
    const char* v = g_mime_header_get_raw_value(h);
    if (!n || !v || !bt::ascii_iequals(n, name)) continue;
    GPtr<InternetAddressList> one(internet_address_list_parse(parser_options(), decode_address_words(v).c_str()));
    if (one) internet_address_list_append(all.get(), one.get());
  }
  return format_address_list(all.get());
}

// From, To and Date; the Subject is the caller's.
HeaderFields address_and_date_fields(GMimeMessage* msg) {
  HeaderFields f;
  f.from = pick_better_text(address_field(msg, "From"), reread_header(msg, "From"));
  f.to = pick_better_text(address_field(msg, "To"), reread_header(msg, "To"));
  if (GDateTime* dt = g_mime_message_get_date(msg)) f.date = rfc3339(dt);
  return f;
}

HeaderFields header_fields(GMimeMessage* msg) {
  HeaderFields f = address_and_date_fields(msg);
  f.subject = subject_text(raw_header(GMIME_OBJECT(msg), "Subject"), raw_header(GMIME_OBJECT(msg), "Subject", true));
  return f;
}

std::string_view without_line_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// `field` (a header field or a value) without its line end, cut to at most `limit` bytes: at
// the last blank in its last quarter, so that an encoded word stays whole, else at a
// character's start.
std::string_view cut_field(std::string_view field, std::size_t limit) {
  if (field.size() <= limit) return without_line_end(field);
  std::size_t cut = utf8::boundary_before(field, limit);
  for (std::size_t k = cut; k > limit - limit / 4; --k) {
    if (field[k - 1] == ' ' || field[k - 1] == '\t') {
      cut = k - 1;
      break;
    }
  }
  return without_line_end(field.substr(0, cut));
}

}  // namespace

std::optional<std::string> repair_header_text(std::string_view raw, std::string_view name) {
  ParsedMessage msg(raw);
  return reread_header(msg.get(), name);
}

std::string pick_better_text(std::string_view parsed, const std::optional<std::string>& reread) {
  if (!reread) return std::string(parsed);
  bool blank = true;
  for (char c : parsed)
    if (!(c == ' ' || c == '\t' || c == '\r' || c == '\n')) blank = false;
  if (blank) return *reread;
  if (looks_garbled(parsed)) return *reread;
  if (looks_garbled(*reread)) return std::string(parsed);
  if (static_cast<long>(score_decoded_text(*reread)) > static_cast<long>(score_decoded_text(parsed)) + 8)
    return *reread;
  return std::string(parsed);
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

RenderedMail render_mail(std::string_view raw) {
  RenderedMail out;
  ParsedMessage msg(raw);
  if (!msg) return out;
  out.parsed = true;
  out.fields = header_fields(msg.get());
  out.text = extract_from(msg.get(), raw);
  return out;
}

std::optional<HeaderFields> read_summary_fields(std::string_view block) {
  // The Subject is decoded from its raw values here, in one pass; only From, To and Date go
  // to the parser, which decodes a Subject as it builds the message in time that grows
  // faster than the Subject's length. Every field is cut short first: a row shows one line.
  std::string rest;
  std::optional<std::string> first_subject, last_subject;
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t end = at;  // where the field's last line ends, its line end included
    for (;;) {
      const std::size_t lf = block.find('\n', end);
      end = lf == std::string_view::npos ? block.size() : lf + 1;
      if (end >= block.size() || (block[end] != ' ' && block[end] != '\t')) break;
    }
    const std::string_view field = block.substr(at, end - at);
    at = end;
    std::string_view first_line = field.substr(0, field.find('\n'));
    if (!first_line.empty() && first_line.back() == '\r') first_line.remove_suffix(1);
    if (first_line.empty()) break;  // the blank line that ends the block
    if (!is_header_field_line(first_line)) continue;
    std::string_view name = field.substr(0, field.find(':'));
    BT_FUZZ_PLANT("read_summary_fields", field.data() + name.size() + 1, field.size() - name.size() - 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (bt::ascii_iequals(name, "Subject")) {
      std::string value(cut_field(field.substr(field.find(':') + 1), kSummaryFieldBytes));
      if (!first_subject) first_subject = value;
      last_subject = std::move(value);
      continue;
    }
    rest.append(cut_field(field, kSummaryFieldBytes)).append("\r\n");
  }
  rest.append("\r\n");
  ParsedMessage msg(rest);
  if (!msg) return std::nullopt;
  HeaderFields f = address_and_date_fields(msg.get());
  f.subject =
      subject_text(first_subject ? first_subject->c_str() : nullptr, last_subject ? last_subject->c_str() : nullptr);
  return f;
}

std::string part_display_text(std::string_view body, bool cut, bool html, std::string_view charset,
                              std::string_view encoding) {
  auto to_last_line = [](std::string_view v) {
    auto lf = v.rfind('\n');
    return lf == std::string_view::npos ? v : v.substr(0, lf + 1);
  };
  if (cut) body = to_last_line(body);
  parser_options();  // initialises GMime
  std::string enc_name(encoding);
  const GMimeContentEncoding enc = g_mime_content_encoding_from_string(enc_name.c_str());
  std::string bytes;
  // A plain part labelled base64 that is no base64 is shown as it stands (the part alone).
  const bool as_it_stands =
      !html && enc == GMIME_CONTENT_ENCODING_BASE64 && plain_under_base64_label(body, std::string(charset).c_str());
  if (!as_it_stands && enc == GMIME_CONTENT_ENCODING_BASE64) {
    bytes = base64_decode_lenient(body);
    // A cut base64 part may end inside a character: keep its whole lines.
    if (cut) bytes = std::string(to_last_line(bytes));
  } else if (!as_it_stands &&
             (enc == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE || enc == GMIME_CONTENT_ENCODING_UUENCODE)) {
    GMimeEncoding state;
    g_mime_encoding_init_decode(&state, enc);
    bytes.resize(g_mime_encoding_outlen(&state, body.size()) + 16);
    std::size_t n = g_mime_encoding_step(&state, body.data(), body.size(), bytes.data());
    bytes.resize(n);
    // A cut base64 part may end inside a character: keep its whole lines.
    if (cut) bytes = std::string(to_last_line(bytes));
  } else {
    bytes = std::string(body);
  }
  // A cut HTML part may end inside a tag: its start would read as text.
  if (cut && html) {
    const auto lt = bytes.rfind('<');
    if (lt != std::string::npos && bytes.find('>', lt) == std::string::npos) bytes.resize(lt);
  }
  BT_FUZZ_PLANT("part_display_text", bytes.data(), bytes.size());
  if (bytes.find_first_not_of(" \t\r\n") == std::string::npos) return {};
  std::string message = html ? "Content-Type: text/html" : "Content-Type: text/plain";
  const bool plain_label = !charset.empty() && charset.find_first_of("\"\\\r\n") == std::string_view::npos;
  if (plain_label) message += "; charset=\"" + std::string(charset) + "\"";
  message += "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
  message += bytes;
  // When neither reading is usable the message view shows the raw message; here that would be
  // the header block made above, so the part shows its own bytes.
  ParsedMessage msg(message);
  return extract_from(msg.get(), bytes).display;
}

std::optional<std::string> own_header_display_text(std::string_view start, std::string_view body, bool cut) {
  // The header block to its blank line, else (a block cut short) to its last whole line.
  std::size_t end = start.find("\n\r\n");
  bool whole_block = true;
  if (end != std::string_view::npos) {
    end += 3;
  } else if (end = start.find("\n\n"); end != std::string_view::npos) {
    end += 2;
  } else {
    end = start.rfind('\n') + 1;
    whole_block = false;
  }
  if (end == 0) return std::nullopt;
  ParsedMessage head(start.substr(0, end));
  GMimeObject* top = head ? g_mime_message_get_mime_part(head.get()) : nullptr;
  if (!top) return std::nullopt;
  // Copies: the parser's own calls may set a header's raw value again.
  const char* raw_type = raw_header(top, "Content-Type", true);
  const std::optional<std::string> type = raw_type ? std::optional<std::string>(raw_type) : std::nullopt;
  if (!GMIME_IS_MULTIPART(top)) {
    const char* transfer = raw_header(top, "Content-Transfer-Encoding", true);
    const std::string encoding(bt::trim_ascii_space(transfer ? transfer : ""));
    // A header block cut short may have lost the transfer encoding after the type.
    if (!whole_block || (!type && !transfer) || !(is_plain(top) || is_html(top))) return std::nullopt;
    const char* cs = charset_of(top);
    return part_display_text(body, cut, is_html(top), cs ? cs : "", encoding);
  }
  // A start cut inside the Content-Type may have lost its boundary.
  if (!type || !g_mime_object_get_content_type_parameter(top, "boundary")) return std::nullopt;
  if (cut) {
    const std::size_t lf = body.rfind('\n');
    body = lf == std::string_view::npos ? std::string_view() : body.substr(0, lf + 1);
  }
  std::string message = "MIME-Version: 1.0\r\nContent-Type:" + *type + "\r\n\r\n";
  message += body;
  ParsedMessage msg(message);
  GMimeObject* read = msg ? g_mime_message_get_mime_part(msg.get()) : nullptr;
  if (!read || !GMIME_IS_MULTIPART(read) || g_mime_multipart_get_count(GMIME_MULTIPART(read)) == 0) return std::nullopt;
  return extract_from(msg.get(), body).display;
}

MessageText extract_message_text(std::string_view raw) {
  ParsedMessage msg(raw);
  return extract_from(msg.get(), raw);
}

}  // namespace bt::mail
