#pragma once
// Kinds of unlabelled mail text, made at run time: real sentences, names and words of each
// script, picked by a seeded generator and encoded with iconv into the charset the kind names,
// then read as the mail list and detail read a part or a field that names no charset.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace bt::mailtest {

// How much text one sample holds: a name or a few words, one sentence, a short letter.
enum class Length { Words, Sentence, Letter };
// Where the bytes stand: the body of a text/plain part with no charset, or a raw 8-bit
// Subject.
enum class Field { Body, Subject };

struct Kind {
  std::string name;     // "ru/windows-1251"
  std::string charset;  // iconv's name for it ("UTF-8" for the UTF-8 kinds)
  bool stray = false;   // UTF-8 with stray bytes of windows-1252 in it
};

struct Sample {
  std::string bytes;     // what the writer sent
  std::string expected;  // the text a right reading gives (NFC)
};

struct Row {
  std::string kind;
  Length length;
  Field field;
  std::vector<Sample> samples;
};

std::vector<Kind> text_kinds();
const char* length_name(Length);
const char* field_name(Field);

// `count` samples of each kind, length and field, the same for one `seed`.
std::vector<Row> kind_rows(std::size_t count, unsigned seed);

// The text a reader gives for one sample: `read(bytes, field)`.
using Reader = std::function<std::string(const std::string& bytes, Field field)>;

// How many samples of `row` `read` reads right (the expected text after NFC and trimming).
std::size_t read_right(const Row& row, const Reader& read);

// The reading of the mail code: a one-part message with the bytes as its unlabelled body or
// its Subject, through render_mail.
std::string mail_reading(const std::string& bytes, Field field);

// `utf8` in `charset` by iconv; empty when a character has no bytes there.
std::string encode(const std::string& utf8, std::string_view charset);

// NFC of UTF-8 text with white space trimmed at both ends.
std::string normal_form(const std::string& utf8);

}  // namespace bt::mailtest
