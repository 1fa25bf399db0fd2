#include "mail/send/message.hpp"

#include <gmime/gmime.h>

#include <ctime>
#include <memory>

#include "mail/imap/session.hpp"
#include "mail/send/buffer_stream.hpp"
#include "mail/send/notice.hpp"
#include "mail/smtp/address.hpp"

namespace bt::mail::send {

namespace {

constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kHtmlType = "text/html; charset=utf-8";
constexpr const char* kDefaultType = "application/octet-stream";

void ensure_gmime() {
  static const bool once = [] {
    g_mime_init();
    return true;
  }();
  (void)once;
}

struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

// CR and LF never reach a header: each becomes a space.
std::string header_safe(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

bool token_char(unsigned char c) {
  return c > 0x20 && c < 0x7F &&
         std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
}

// "type/subtype" with optional parameters: what a content type must look like to be used.
bool looks_like_media_type(std::string_view m) {
  std::size_t i = 0;
  while (i < m.size() && (m[i] == ' ' || m[i] == '\t')) ++i;
  std::size_t n = 0;
  while (i < m.size() && token_char(static_cast<unsigned char>(m[i]))) ++i, ++n;
  if (n == 0 || i >= m.size() || m[i] != '/') return false;
  ++i;
  n = 0;
  while (i < m.size() && token_char(static_cast<unsigned char>(m[i]))) ++i, ++n;
  if (n == 0) return false;
  while (i < m.size() && (m[i] == ' ' || m[i] == '\t')) ++i;
  if (i != m.size() && m[i] != ';') return false;
  for (unsigned char c : m)
    if (c < 0x20 && c != '\t') return false;
  return true;
}

// A CR or LF that is not part of a CRLF pair: the text encodings would turn it into a line
// break, so such bytes travel in Base64.
bool has_bare_line_end(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '\r' && (i + 1 >= n || p[i + 1] != '\n')) return true;
    if (p[i] == '\n' && (i == 0 || p[i - 1] != '\r')) return true;
  }
  return false;
}

// Mostly 8-bit or NUL bytes early on: a file that only Base64 carries sensibly.
bool looks_binary(const std::uint8_t* p, std::size_t n) {
  const std::size_t probe = std::min<std::size_t>(n, 4096);
  std::size_t high = 0;
  for (std::size_t i = 0; i < probe; ++i) {
    if (p[i] == 0) return true;
    if (p[i] >= 0x80) ++high;
  }
  return probe > 0 && high * 4 > probe;
}

// A leaf part of `type` holding `bytes` (read in place: they must outlive the part), its
// transfer encoding chosen from the bytes (for an attachment, one that gives back the exact
// bytes).
GMimePart* make_part(const char* type, const void* bytes, std::size_t size, bool exact = false) {
  GMimeContentType* ct = g_mime_content_type_parse(nullptr, type);
  GMimePart* part =
      g_mime_part_new_with_type(g_mime_content_type_get_media_type(ct), g_mime_content_type_get_media_subtype(ct));
  g_mime_object_set_content_type(GMIME_OBJECT(part), ct);
  g_object_unref(ct);
  Ref<GMimeStream> stream(view_stream(bytes, size));
  Ref<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, wrapper.get());
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  GMimeContentEncoding enc;
  if (exact && (looks_binary(p, size) || has_bare_line_end(p, size)))
    enc = GMIME_CONTENT_ENCODING_BASE64;  // what the builder would pick for such bytes, without its scan
  else enc = g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT);
  g_mime_part_set_content_encoding(part, enc);
  return part;
}

GMimePart* text_part(const char* type, const std::string& text) { return make_part(type, text.data(), text.size()); }

void add_mailbox(GMimeMessage* msg, GMimeAddressType kind, const smtp::Mailbox& m) {
  InternetAddressList* list = g_mime_message_get_addresses(msg, kind);
  InternetAddress* a = internet_address_mailbox_new(m.name ? m.name->c_str() : nullptr, m.address.c_str());
  internet_address_list_add(list, a);
  g_object_unref(a);
}

// Sender and recipients as the mail names them.
struct Envelope {
  smtp::Mailbox sender;
  std::vector<smtp::Mailbox> to, cc;
};

bt::Result<Envelope> parse_envelope(const MailSettings& account, const MailSendRequest& req) {
  const std::string display = account.displayName ? trim_unicode(*account.displayName) : std::string();
  auto sender = smtp::parse_mailbox(display.empty() ? account.email : display + " <" + account.email + ">");
  if (!sender) return bt::fail("보내는 주소 오류: " + sender.error());
  auto to = smtp::parse_mailbox_list(req.to);
  if (!to) return bt::fail("받는 주소 오류: " + to.error());
  std::vector<smtp::Mailbox> cc;
  if (req.cc) {
    auto parsed = smtp::parse_mailbox_list(*req.cc);
    if (!parsed) return bt::fail("참조 주소 오류: " + parsed.error());
    cc = std::move(*parsed);
  }
  return Envelope{std::move(*sender), std::move(*to), std::move(cc)};
}

// The plain text and, when the page wrote one, the HTML text, each with the notice of the
// files sent as links.
struct BodyTexts {
  std::string text;
  std::optional<std::string> html;
};

BodyTexts body_texts(const MailSendRequest& req, std::uint32_t link_lifetime_seconds) {
  BodyTexts t;
  t.text = req.body + render_large_attachment_text(req.linkedAttachments, link_lifetime_seconds);
  if (req.bodyHtml && !trim_unicode(*req.bodyHtml).empty())
    t.html = *req.bodyHtml + render_large_attachment_html(req.linkedAttachments, link_lifetime_seconds);
  return t;
}

// One inline file as it is attached: its header-safe name and the content type to use.
struct Inline {
  std::string name;
  std::string type;
  const MailAttachment* source;
};

// The inline files, checked in order before anything is assembled.
bt::Result<std::vector<Inline>> check_attachments(const MailSendRequest& req) {
  std::vector<Inline> inlines;
  for (const auto& a : req.attachments) {
    std::string name = trim_unicode(a.name);
    if (name.empty()) return bt::fail("첨부 파일 이름이 비어 있습니다.");
    if (a.data.size() > kInlineAttachmentLimit)
      return bt::fail("10MB 초과 파일은 SMTP 직접 첨부로 보낼 수 없습니다: " + name);
    std::string type = kDefaultType;
    if (a.mime && !trim_unicode(*a.mime).empty() && looks_like_media_type(*a.mime)) type = trim_unicode(*a.mime);
    inlines.push_back({header_safe(std::move(name)), std::move(type), &a});
  }
  return inlines;
}

// The message with its address, subject and date headers, still without a body.
Ref<GMimeMessage> new_message(const Envelope& env, const std::string& subject) {
  Ref<GMimeMessage> msg(g_mime_message_new(FALSE));
  add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_FROM, env.sender);
  for (const auto& m : env.to) add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_TO, m);
  for (const auto& m : env.cc) add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_CC, m);
  g_mime_message_set_subject(msg.get(), header_safe(subject).c_str(), "utf-8");
  g_mime_object_set_header(GMIME_OBJECT(msg.get()), "Date", http_date_now().c_str(), nullptr);
  return msg;
}

// One inline file as an attachment part carrying its exact bytes. Its headers go out in the
// order Content-Disposition, Content-Type, Content-Transfer-Encoding.
Ref<GMimePart> attachment_part(const Inline& in) {
  const char* type = in.type.c_str();
  GMimeContentType* probe = g_mime_content_type_parse(nullptr, type);
  const bool usable =
      probe && g_mime_content_type_get_media_type(probe) && g_mime_content_type_get_media_subtype(probe);
  if (probe) g_object_unref(probe);
  Ref<GMimePart> part(make_part(usable ? type : kDefaultType, in.source->data.data(), in.source->data.size(), true));
  // The disposition header takes the first place now; setting the disposition below writes
  // its value there.
  g_mime_object_prepend_header(GMIME_OBJECT(part.get()), "Content-Disposition", "attachment", nullptr);
  GMimeContentDisposition* d = g_mime_content_disposition_new();
  g_mime_content_disposition_set_disposition(d, GMIME_DISPOSITION_ATTACHMENT);
  g_mime_content_disposition_set_parameter(d, "filename", in.name.c_str());
  g_mime_object_set_content_disposition(GMIME_OBJECT(part.get()), d);
  g_object_unref(d);
  return part;
}

// The MIME structure: one text part; plain and HTML as alternatives; or, with files, the
// HTML (else the plain) text first in a mixed part.
Ref<GMimeObject> mime_body(const BodyTexts& t, const std::vector<Inline>& inlines) {
  if (inlines.empty() && !t.html) return Ref<GMimeObject>(GMIME_OBJECT(text_part(kTextType, t.text)));
  if (inlines.empty()) {
    GMimeMultipart* alt = g_mime_multipart_new_with_subtype("alternative");
    Ref<GMimePart> plain(text_part(kTextType, t.text));
    Ref<GMimePart> rich(text_part(kHtmlType, *t.html));
    g_mime_multipart_add(alt, GMIME_OBJECT(plain.get()));
    g_mime_multipart_add(alt, GMIME_OBJECT(rich.get()));
    return Ref<GMimeObject>(GMIME_OBJECT(alt));
  }
  GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
  Ref<GMimePart> first(t.html ? text_part(kHtmlType, *t.html) : text_part(kTextType, t.text));
  g_mime_multipart_add(mixed, GMIME_OBJECT(first.get()));
  for (const auto& in : inlines) g_mime_multipart_add(mixed, GMIME_OBJECT(attachment_part(in).get()));
  return Ref<GMimeObject>(GMIME_OBJECT(mixed));
}

// The message's text with LF line ends (CRLF at sending), written straight into the buffer
// that is answered, sized for it (Base64 grows the files by a third, plus line ends).
bt::Result<std::string> write_message(GMimeMessage* msg, const BodyTexts& t, const std::vector<Inline>& inlines) {
  std::size_t estimate = 16384 + t.text.size() * 3 + (t.html ? t.html->size() * 3 : 0);
  for (const auto& in : inlines) estimate += in.source->data.size() / 3 * 4 + in.source->data.size() / 57 + 1024;
  GMimeFormatOptions* fmt = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(fmt, GMIME_NEWLINE_FORMAT_UNIX);
  std::string text;
  reserve_large(text, estimate);
  Ref<GMimeStream> out(string_sink(&text));
  const ssize_t written = g_mime_object_write_to_stream(GMIME_OBJECT(msg), fmt, out.get());
  g_mime_format_options_free(fmt);
  if (written < 0) return bt::fail("메일 생성 실패: the message could not be written");
  return text;
}

}  // namespace

std::string http_date_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

bt::Result<smtp::OutgoingMail> build_mail(const MailSettings& account, const MailSendRequest& req,
                                          std::uint32_t link_lifetime_seconds) {
  ensure_gmime();
  auto env = parse_envelope(account, req);
  if (!env) return bt::fail(env.error());
  const BodyTexts texts = body_texts(req, link_lifetime_seconds);
  auto inlines = check_attachments(req);
  if (!inlines) return bt::fail(inlines.error());
  if (env->to.empty() && env->cc.empty())
    return bt::fail("메일 생성 실패: missing destination address, invalid envelope");

  Ref<GMimeMessage> msg = new_message(*env, req.subject);
  g_mime_message_set_mime_part(msg.get(), mime_body(texts, *inlines).get());
  auto data = write_message(msg.get(), texts, *inlines);
  if (!data) return bt::fail(data.error());

  smtp::OutgoingMail mail;
  mail.from = env->sender.address;
  for (const auto& m : env->to) mail.recipients.push_back(m.address);
  for (const auto& m : env->cc) mail.recipients.push_back(m.address);
  mail.data = std::move(*data);
  return mail;
}

}  // namespace bt::mail::send
