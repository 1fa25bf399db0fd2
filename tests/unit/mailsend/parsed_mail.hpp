#pragma once
// A mail read back with GMime, for the mail-sending suites: from the text the builder made or
// the file the SMTP server wrote.
#include <gmime/gmime.h>

#include <string>

namespace bt::mailsendtest {

class ParsedMail {
 public:
  static ParsedMail from_text(const std::string& data) {
    g_mime_init();
    return ParsedMail(g_mime_stream_mem_new_with_buffer(data.data(), data.size()));
  }
  static ParsedMail from_file(const std::string& path) {
    g_mime_init();
    return ParsedMail(g_mime_stream_fs_open(path.c_str(), O_RDONLY, 0, nullptr));
  }
  ParsedMail(ParsedMail&& o) noexcept : msg(o.msg) { o.msg = nullptr; }
  ~ParsedMail() {
    if (msg) g_object_unref(msg);
  }

  GMimeMessage* msg = nullptr;
  GMimeObject* top() const { return g_mime_message_get_mime_part(msg); }
  std::string header(const char* name) const {
    const char* v = g_mime_object_get_header(GMIME_OBJECT(msg), name);
    return v ? v : "";
  }
  // The leaf `i` of the top multipart.
  GMimeObject* part(int i) const { return g_mime_multipart_get_part(GMIME_MULTIPART(top()), i); }

  static std::string type_of(GMimeObject* o) {
    char* t = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(o));
    std::string s = t;
    g_free(t);
    return s;
  }
  // The decoded bytes of a leaf part.
  static std::string bytes_of(GMimeObject* part) {
    GMimeStream* mem = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), mem);
    GByteArray* b = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    std::string out(reinterpret_cast<const char*>(b->data), b->len);
    g_object_unref(mem);
    return out;
  }
  std::string type() const { return type_of(top()); }

 private:
  explicit ParsedMail(GMimeStream* s) {
    if (!s) return;
    GMimeParser* p = g_mime_parser_new_with_stream(s);
    msg = g_mime_parser_construct_message(p, nullptr);
    g_object_unref(p);
    g_object_unref(s);
  }
};

}  // namespace bt::mailsendtest
