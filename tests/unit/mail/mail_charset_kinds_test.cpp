// Unlabelled text judged over its kinds: for each script, charset, length and field, the share
// of generated texts the mail reading reads right is at least the better of two earlier
// readings' (measured once with charset_kinds_tool on those trees and written below), with
// the share an outside detector (charset-normalizer) reads beside it. Then the named cases.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "charset_kinds.hpp"
#include "mail/mime/charset.hpp"
#include "mail/mime/message_text.hpp"

namespace bt::mailtest {
namespace {

// Number of generated texts per row; every count in kBounds is out of this many, so changing it
// without remeasuring makes the floors meaningless.
constexpr std::size_t kSamples = 40;
// Seed passed with kSamples to kind_rows; the recorded counts belong to the texts these two values
// produce, so the seed cannot change on its own.
constexpr unsigned kSeed = 67;

// The shares (of kSamples) read right before this reading: the unlabelled rule of commit
// c8bc97e (the detector's guess when clean, else EUC-KR on score; raw header bytes as CP949,
// else Latin-1) and the one after it (every reading on score, Hangul scoring most).
struct Bound {
  // Compared as strings with the row's kind and with length_name and field_name of its length and
  // field, so spelling must match those exactly or the row's lookup fails.
  const char *kind, *length, *field;
  // Two counts out of kSamples; the test takes the larger as the row's floor. For ru/windows-1251
  // words body, 38 and 29 give a floor of 38.
  std::size_t c8bc97e, scored;
};
// One entry per kind, length and field that kind_rows yields; here each kind has five, with
// "letter" paired only with "body". The lookup takes the last matching entry, so a duplicate
// silently overrides an earlier one. A row with 0 and 0 sets no floor, since any count passes.
constexpr Bound kBounds[] = {
    {"ko/euc-kr", "words", "body", 15, 40},
    {"ko/euc-kr", "words", "subject", 40, 40},
    {"ko/euc-kr", "sentence", "body", 40, 40},
    {"ko/euc-kr", "sentence", "subject", 40, 40},
    {"ko/euc-kr", "letter", "body", 40, 40},
    {"ko-ext/cp949", "words", "body", 5, 39},
    {"ko-ext/cp949", "words", "subject", 40, 40},
    {"ko-ext/cp949", "sentence", "body", 0, 40},
    {"ko-ext/cp949", "sentence", "subject", 40, 40},
    {"ko-ext/cp949", "letter", "body", 0, 39},
    {"ja/shift_jis", "words", "body", 7, 7},
    {"ja/shift_jis", "words", "subject", 0, 0},
    {"ja/shift_jis", "sentence", "body", 40, 40},
    {"ja/shift_jis", "sentence", "subject", 0, 0},
    {"ja/shift_jis", "letter", "body", 40, 40},
    {"ja/euc-jp", "words", "body", 4, 4},
    {"ja/euc-jp", "words", "subject", 0, 0},
    {"ja/euc-jp", "sentence", "body", 40, 40},
    {"ja/euc-jp", "sentence", "subject", 0, 0},
    {"ja/euc-jp", "letter", "body", 40, 40},
    {"ja/iso-2022-jp", "words", "body", 0, 0},
    {"ja/iso-2022-jp", "words", "subject", 0, 0},
    {"ja/iso-2022-jp", "sentence", "body", 0, 0},
    {"ja/iso-2022-jp", "sentence", "subject", 0, 0},
    {"ja/iso-2022-jp", "letter", "body", 0, 0},
    {"zh/gbk", "words", "body", 4, 4},
    {"zh/gbk", "words", "subject", 0, 0},
    {"zh/gbk", "sentence", "body", 24, 24},
    {"zh/gbk", "sentence", "subject", 0, 0},
    {"zh/gbk", "letter", "body", 40, 40},
    {"zh-ext/gb18030", "words", "body", 0, 0},
    {"zh-ext/gb18030", "words", "subject", 0, 0},
    {"zh-ext/gb18030", "sentence", "body", 30, 30},
    {"zh-ext/gb18030", "sentence", "subject", 0, 0},
    {"zh-ext/gb18030", "letter", "body", 40, 40},
    {"zh-hant/big5", "words", "body", 4, 4},
    {"zh-hant/big5", "words", "subject", 0, 0},
    {"zh-hant/big5", "sentence", "body", 26, 26},
    {"zh-hant/big5", "sentence", "subject", 0, 0},
    {"zh-hant/big5", "letter", "body", 40, 40},
    {"ru/windows-1251", "words", "body", 38, 29},
    {"ru/windows-1251", "words", "subject", 0, 0},
    {"ru/windows-1251", "sentence", "body", 33, 27},
    {"ru/windows-1251", "sentence", "subject", 0, 0},
    {"ru/windows-1251", "letter", "body", 40, 40},
    {"ru/koi8-r", "words", "body", 30, 22},
    {"ru/koi8-r", "words", "subject", 0, 0},
    {"ru/koi8-r", "sentence", "body", 40, 35},
    {"ru/koi8-r", "sentence", "subject", 0, 0},
    {"ru/koi8-r", "letter", "body", 40, 40},
    {"uk/koi8-u", "words", "body", 13, 3},
    {"uk/koi8-u", "words", "subject", 0, 0},
    {"uk/koi8-u", "sentence", "body", 6, 6},
    {"uk/koi8-u", "sentence", "subject", 0, 0},
    {"uk/koi8-u", "letter", "body", 0, 0},
    {"ru/iso-8859-5", "words", "body", 38, 23},
    {"ru/iso-8859-5", "words", "subject", 0, 0},
    {"ru/iso-8859-5", "sentence", "body", 40, 33},
    {"ru/iso-8859-5", "sentence", "subject", 0, 0},
    {"ru/iso-8859-5", "letter", "body", 40, 40},
    {"ru/ibm866", "words", "body", 34, 34},
    {"ru/ibm866", "words", "subject", 0, 0},
    {"ru/ibm866", "sentence", "body", 40, 40},
    {"ru/ibm866", "sentence", "subject", 0, 0},
    {"ru/ibm866", "letter", "body", 40, 40},
    {"uk/windows-1251", "words", "body", 32, 32},
    {"uk/windows-1251", "words", "subject", 0, 0},
    {"uk/windows-1251", "sentence", "body", 35, 35},
    {"uk/windows-1251", "sentence", "subject", 0, 0},
    {"uk/windows-1251", "letter", "body", 40, 40},
    {"el/iso-8859-7", "words", "body", 40, 40},
    {"el/iso-8859-7", "words", "subject", 0, 0},
    {"el/iso-8859-7", "sentence", "body", 40, 40},
    {"el/iso-8859-7", "sentence", "subject", 0, 0},
    {"el/iso-8859-7", "letter", "body", 40, 40},
    {"el/windows-1253", "words", "body", 39, 39},
    {"el/windows-1253", "words", "subject", 0, 0},
    {"el/windows-1253", "sentence", "body", 40, 40},
    {"el/windows-1253", "sentence", "subject", 0, 0},
    {"el/windows-1253", "letter", "body", 40, 40},
    {"he/windows-1255", "words", "body", 39, 39},
    {"he/windows-1255", "words", "subject", 0, 0},
    {"he/windows-1255", "sentence", "body", 40, 40},
    {"he/windows-1255", "sentence", "subject", 0, 0},
    {"he/windows-1255", "letter", "body", 40, 40},
    {"ar/windows-1256", "words", "body", 36, 30},
    {"ar/windows-1256", "words", "subject", 0, 0},
    {"ar/windows-1256", "sentence", "body", 40, 40},
    {"ar/windows-1256", "sentence", "subject", 0, 0},
    {"ar/windows-1256", "letter", "body", 40, 40},
    {"th/tis-620", "words", "body", 26, 10},
    {"th/tis-620", "words", "subject", 0, 0},
    {"th/tis-620", "sentence", "body", 40, 11},
    {"th/tis-620", "sentence", "subject", 0, 0},
    {"th/tis-620", "letter", "body", 40, 6},
    {"tr/windows-1254", "words", "body", 38, 38},
    {"tr/windows-1254", "words", "subject", 10, 10},
    {"tr/windows-1254", "sentence", "body", 40, 40},
    {"tr/windows-1254", "sentence", "subject", 4, 4},
    {"tr/windows-1254", "letter", "body", 40, 40},
    {"lt/windows-1257", "words", "body", 36, 36},
    {"lt/windows-1257", "words", "subject", 0, 0},
    {"lt/windows-1257", "sentence", "body", 35, 35},
    {"lt/windows-1257", "sentence", "subject", 0, 0},
    {"lt/windows-1257", "letter", "body", 40, 40},
    {"lv/windows-1257", "words", "body", 39, 39},
    {"lv/windows-1257", "words", "subject", 0, 0},
    {"lv/windows-1257", "sentence", "body", 40, 40},
    {"lv/windows-1257", "sentence", "subject", 0, 0},
    {"lv/windows-1257", "letter", "body", 40, 40},
    {"vi/windows-1258", "words", "body", 28, 27},
    {"vi/windows-1258", "words", "subject", 11, 11},
    {"vi/windows-1258", "sentence", "body", 37, 37},
    {"vi/windows-1258", "sentence", "subject", 4, 4},
    {"vi/windows-1258", "letter", "body", 40, 40},
    {"cs/windows-1250", "words", "body", 32, 27},
    {"cs/windows-1250", "words", "subject", 4, 4},
    {"cs/windows-1250", "sentence", "body", 40, 40},
    {"cs/windows-1250", "sentence", "subject", 0, 0},
    {"cs/windows-1250", "letter", "body", 40, 40},
    {"pl/windows-1250", "words", "body", 37, 32},
    {"pl/windows-1250", "words", "subject", 7, 7},
    {"pl/windows-1250", "sentence", "body", 40, 36},
    {"pl/windows-1250", "sentence", "subject", 0, 0},
    {"pl/windows-1250", "letter", "body", 40, 40},
    {"cs/iso-8859-2", "words", "body", 35, 31},
    {"cs/iso-8859-2", "words", "subject", 5, 5},
    {"cs/iso-8859-2", "sentence", "body", 40, 40},
    {"cs/iso-8859-2", "sentence", "subject", 0, 0},
    {"cs/iso-8859-2", "letter", "body", 40, 40},
    {"pl/iso-8859-2", "words", "body", 29, 28},
    {"pl/iso-8859-2", "words", "subject", 9, 9},
    {"pl/iso-8859-2", "sentence", "body", 30, 27},
    {"pl/iso-8859-2", "sentence", "subject", 0, 0},
    {"pl/iso-8859-2", "letter", "body", 38, 38},
    {"hu/iso-8859-2", "words", "body", 40, 40},
    {"hu/iso-8859-2", "words", "subject", 34, 34},
    {"hu/iso-8859-2", "sentence", "body", 40, 40},
    {"hu/iso-8859-2", "sentence", "subject", 31, 31},
    {"hu/iso-8859-2", "letter", "body", 40, 40},
    {"it/iso-8859-1", "words", "body", 22, 22},
    {"it/iso-8859-1", "words", "subject", 40, 40},
    {"it/iso-8859-1", "sentence", "body", 32, 32},
    {"it/iso-8859-1", "sentence", "subject", 40, 40},
    {"it/iso-8859-1", "letter", "body", 39, 39},
    {"fr/iso-8859-1", "words", "body", 39, 39},
    {"fr/iso-8859-1", "words", "subject", 40, 40},
    {"fr/iso-8859-1", "sentence", "body", 36, 36},
    {"fr/iso-8859-1", "sentence", "subject", 40, 40},
    {"fr/iso-8859-1", "letter", "body", 40, 40},
    {"de/iso-8859-1", "words", "body", 38, 38},
    {"de/iso-8859-1", "words", "subject", 40, 40},
    {"de/iso-8859-1", "sentence", "body", 32, 32},
    {"de/iso-8859-1", "sentence", "subject", 40, 40},
    {"de/iso-8859-1", "letter", "body", 40, 40},
    {"es/iso-8859-1", "words", "body", 38, 38},
    {"es/iso-8859-1", "words", "subject", 40, 40},
    {"es/iso-8859-1", "sentence", "body", 40, 40},
    {"es/iso-8859-1", "sentence", "subject", 40, 40},
    {"es/iso-8859-1", "letter", "body", 40, 40},
    {"fr-15/iso-8859-15", "words", "body", 6, 6},
    {"fr-15/iso-8859-15", "words", "subject", 2, 2},
    {"fr-15/iso-8859-15", "sentence", "body", 6, 6},
    {"fr-15/iso-8859-15", "sentence", "subject", 0, 0},
    {"fr-15/iso-8859-15", "letter", "body", 4, 4},
    {"en/windows-1252", "words", "body", 28, 36},
    {"en/windows-1252", "words", "subject", 9, 9},
    {"en/windows-1252", "sentence", "body", 28, 34},
    {"en/windows-1252", "sentence", "subject", 2, 2},
    {"en/windows-1252", "letter", "body", 40, 40},
    {"fr/windows-1252", "words", "body", 39, 39},
    {"fr/windows-1252", "words", "subject", 40, 40},
    {"fr/windows-1252", "sentence", "body", 33, 33},
    {"fr/windows-1252", "sentence", "subject", 40, 40},
    {"fr/windows-1252", "letter", "body", 40, 40},
    {"mixed/utf-8", "words", "body", 40, 40},
    {"mixed/utf-8", "words", "subject", 40, 40},
    {"mixed/utf-8", "sentence", "body", 40, 40},
    {"mixed/utf-8", "sentence", "subject", 40, 40},
    {"mixed/utf-8", "letter", "body", 40, 40},
    {"mixed/utf-8+stray", "words", "body", 0, 0},
    {"mixed/utf-8+stray", "words", "subject", 0, 0},
    {"mixed/utf-8+stray", "sentence", "body", 0, 0},
    {"mixed/utf-8+stray", "sentence", "subject", 0, 0},
    {"mixed/utf-8+stray", "letter", "body", 0, 0},
    {"en/utf-8+stray", "words", "body", 0, 0},
    {"en/utf-8+stray", "words", "subject", 0, 0},
    {"en/utf-8+stray", "sentence", "body", 0, 0},
    {"en/utf-8+stray", "sentence", "subject", 0, 0},
    {"en/utf-8+stray", "letter", "body", 0, 0},
    {"ko/utf-8+stray", "words", "body", 0, 0},
    {"ko/utf-8+stray", "words", "subject", 0, 0},
    {"ko/utf-8+stray", "sentence", "body", 0, 0},
    {"ko/utf-8+stray", "sentence", "subject", 0, 0},
    {"ko/utf-8+stray", "letter", "body", 0, 0},
    {"ru/utf-8+stray", "words", "body", 0, 0},
    {"ru/utf-8+stray", "words", "subject", 0, 0},
    {"ru/utf-8+stray", "sentence", "body", 0, 0},
    {"ru/utf-8+stray", "sentence", "subject", 0, 0},
    {"ru/utf-8+stray", "letter", "body", 0, 0},
};

// Writes each byte as two lowercase hex digits, high nibble first, so byte 0x92 becomes "92".
// Iterating as unsigned char keeps bytes at or above 0x80 from indexing the digit table with a
// negative value. Because the output is only hex digits, sample bytes can never add tabs or
// newlines to the tab-separated lines written for the outside detector.
std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Joins the kind, length name and field name with slashes, such as "ko/euc-kr/words/body". The
// kind already holds a slash, so the key is for matching the detector's output and labelling
// failures, never for splitting back.
std::string row_key(const Row& r) { return r.kind + "/" + length_name(r.length) + "/" + field_name(r.field); }

// charset-normalizer's count of each row read right, by row key; empty when it cannot run.
std::map<std::string, std::size_t> outside_reading(const std::vector<Row>& rows) {
  // mkstemp replaces the six X's in place, so the template must be a writable array rather than a
  // pointer to a literal.
  char in_path[] = "/tmp/bt-kinds-XXXXXX";
  // If no temporary file can be made, the map comes back empty: every row then prints "-", adds
  // nothing to the detector total, and the test still runs.
  const int fd = mkstemp(in_path);
  if (fd < 0) return {};
  // Only the unique name is wanted; the descriptor is closed and the file reopened by name for
  // writing.
  close(fd);
  {
    // The block scope closes the stream, flushing it before the script reads the file. Each line
    // is the row key, the sample bytes in hex and the expected text in hex, tab-separated.
    std::ofstream in(in_path);
    for (const Row& r : rows)
      for (const Sample& s : r.samples) in << row_key(r) << '\t' << hex(s.bytes) << '\t' << hex(s.expected) << '\n';
  }
  // Stays empty if the script cannot start or prints nothing parseable.
  std::map<std::string, std::size_t> out;
  // The script path comes from the build as BT_CHARSET_NORMALIZER_READS; the shell feeds the
  // temporary file to its standard input.
  const std::string cmd = std::string("/usr/bin/python3 ") + BT_CHARSET_NORMALIZER_READS + " < " + in_path;
  // A failed popen skips reading and leaves the map empty.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
      std::istringstream fields(line);
      std::string key;
      std::size_t right = 0, total = 0;
      // Each line must parse as a key followed by two counts; other lines are skipped. The first
      // count is stored, and a repeated key overwrites the earlier value.
      if (fields >> key >> right >> total) out[key] = right;
    }
    pclose(p);
  }
  // Removed whether or not the script ran.
  std::remove(in_path);
  return out;
}

// Fails a row only when the mail reading reads fewer of its samples right than the better earlier
// count; the detector's counts are printed beside it but never asserted.
TEST(MailCharsetKinds, EachKindReadsRightAtLeastAsOftenAsBefore) {
  const std::vector<Row> rows = kind_rows(kSamples, kSeed);
  // Run once over all rows, before the table, so the script starts a single time.
  const std::map<std::string, std::size_t> outside = outside_reading(rows);
  // Column widths match the per-row printf below so the table lines up.
  std::printf("%-22s %-9s %-8s %8s %7s %5s %18s\n", "kind", "length", "field", "c8bc97e", "scored", "now",
              "charset-normalizer");
  // Running sums for the closing line: the current count, the per-row floors, and the detector's
  // count over the rows it reported.
  std::size_t now_total = 0, before_total = 0, outside_total = 0;
  for (const Row& r : rows) {
    // Linear scan over kBounds; a later match replaces an earlier one.
    const Bound* bound = nullptr;
    for (const Bound& b : kBounds)
      if (r.kind == b.kind && std::string(length_name(r.length)) == b.length &&
          std::string(field_name(r.field)) == b.field)
        bound = &b;
    // Stops the whole test at the first row without an entry, so a new kind, length or field from
    // kind_rows needs a kBounds line first.
    ASSERT_NE(bound, nullptr) << row_key(r) << ": a new kind, measured on no earlier reading";
    // Count, out of kSamples, that read_right reports for this row under mail_reading; this is
    // what the floor is checked against.
    const std::size_t now = read_right(r, mail_reading);
    // For th/tis-620 sentence body, 40 and 11 give 40; for en/windows-1252 words body, 28 and 36
    // give 36.
    const std::size_t floor = std::max(bound->c8bc97e, bound->scored);
    // A row the script did not report prints "-" and is left out of the detector total.
    const auto o = outside.find(row_key(r));
    // The temporary from std::to_string lives until printf returns. BELOW marks short rows in the
    // printed table, next to the test failure.
    std::printf("%-22s %-9s %-8s %8zu %7zu %5zu %18s%s\n", r.kind.c_str(), length_name(r.length), field_name(r.field),
                bound->c8bc97e, bound->scored, now, o == outside.end() ? "-" : std::to_string(o->second).c_str(),
                now < floor ? "  BELOW" : "");
    // EXPECT rather than ASSERT, so one short row does not stop the remaining rows from being
    // printed and checked.
    EXPECT_GE(now, floor) << row_key(r);
    now_total += now;
    // Sums the per-row floors, not either earlier reading's own total.
    before_total += floor;
    if (o != outside.end()) outside_total += o->second;
  }
  // The denominator is rows times kSamples, since every row has that many samples.
  std::printf("of %zu: now %zu, the better earlier reading per row %zu, charset-normalizer %zu\n",
              rows.size() * kSamples, now_total, before_total, outside_total);
}

// Builds a mail whose text/plain part has no charset parameter and declares 8bit transfer, so the
// reader must judge the charset from the bytes alone. Header lines end in CRLF, an empty line
// starts the body, and one CRLF follows it.
std::string unlabelled_mail(const std::string& body) {
  return "From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         body + "\r\n";
}

// The cases the readings before got wrong, each as the list and the detail read it.
TEST(MailCharsetKinds, NamedUnlabelledCases) {
  // display is compared after normal_form. An empty subject or from means that field is not
  // checked.
  struct Case {
    const char* name;
    std::string raw;
    std::string display, subject, from;
  };
  // UTF-8 bytes of U+FFFD, the replacement character expected where bytes cannot be read or
  // already carry it.
  const std::string fffd = "\xEF\xBF\xBD";
  // Past 64 KiB the rule judges the start and reads the whole as it did.
  const auto lines = [](const std::string& line) {
    // Repeats whole lines until the text reaches at least 200 KiB, so it ends on CRLF. A line of N
    // bytes appears ceil(204800 / N) times.
    std::string t;
    while (t.size() < 200 * 1024) t += line;
    return t;
  };
  // Expected as the normal form of the whole text, so reading only the judged start would fail.
  const std::string long_cyrillic = lines("Отправляю вам отчёт за прошлый месяц.\r\n");
  const std::string long_korean = lines("회의 자료를 첨부하여 보내드립니다.\r\n");
  // Members left out of an initializer stay empty, so most unlabelled-body cases check only the
  // body.
  const Case cases[] = {
      {"a long windows-1251 body", unlabelled_mail(encode(long_cyrillic, "WINDOWS-1251")), normal_form(long_cyrillic)},
      {"a long EUC-KR body", unlabelled_mail(encode(long_korean, "EUC-KR")), normal_form(long_korean)},
      {"windows-1251 greeting", unlabelled_mail(encode("Здравствуйте, Иван Петров", "WINDOWS-1251")),
       "Здравствуйте, Иван Петров"},
      {"windows-1251, two words", unlabelled_mail(encode("Привет Иван", "WINDOWS-1251")), "Привет Иван"},
      {"KOI8-U", unlabelled_mail(encode("Дякую за відповідь", "KOI8-U")), "Дякую за відповідь"},
      {"ISO-8859-5", unlabelled_mail(encode("Встреча переносится на четверг.", "ISO-8859-5")),
       "Встреча переносится на четверг."},
      {"Czech in windows-1250", unlabelled_mail(encode("Dobrý den, pane Nováku.", "WINDOWS-1250")),
       "Dobrý den, pane Nováku."},
      {"Czech in ISO-8859-2", unlabelled_mail(encode("Děkuji za rychlou odpověď.", "ISO-8859-2")),
       "Děkuji za rychlou odpověď."},
      {"Polish in ISO-8859-2", unlabelled_mail(encode("Dziękuję za szybką odpowiedź.", "ISO-8859-2")),
       "Dziękuję za szybką odpowiedź."},
      {"Italian in Latin-1", unlabelled_mail(encode("Ci vediamo venerdì, poi vederò cosa fare.", "ISO-8859-1")),
       "Ci vediamo venerdì, poi vederò cosa fare."},
      {"Arabic in windows-1256", unlabelled_mail(encode("شكرا على الرد السريع", "WINDOWS-1256")),
       "شكرا على الرد السريع"},
      {"Thai in TIS-620", unlabelled_mail(encode("ขอบคุณสำหรับคำตอบที่รวดเร็ว", "TIS-620")), "ขอบคุณสำหรับคำตอบที่รวดเร็ว"},
      {"Korean in EUC-KR stays Korean", unlabelled_mail(encode("한글 메일입니다", "EUC-KR")), "한글 메일입니다"},
      {"Korean with CP949's syllables", unlabelled_mail(encode("똠양꿍 먹으러 가요", "CP949")), "똠양꿍 먹으러 가요"},
      {"ISO-2022-JP", unlabelled_mail(encode("会議の資料を添付いたします。", "ISO-2022-JP")),
       "会議の資料を添付いたします。"},
      {"UTF-8 with a stray byte",
       unlabelled_mail("I don\xE2\x80\x99t know \xE2\x80\xA6 see you Fri\x92"
                       "day"),
       "I don’t know … see you Fri" + fffd + "day"},
      {"us-ascii label on UTF-8 bytes",
       "From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n"
       "\r\nA test mail with a replacement character: \xEF\xBF\xBD and more.\r\n",
       "A test mail with a replacement character: " + fffd + " and more."},
      {"unlabelled part of UTF-8 bytes with U+FFFD", unlabelled_mail("caf\xC3\xA9 \xEF\xBF\xBD"), "café " + fffd},
      {"Subject in windows-1252",
       "From: a@example.test\r\nSubject: Don\x92t miss this\r\nMIME-Version: 1.0\r\n\r\nx\r\n", "x", "Don’t miss this"},
      {"Subject with a euro sign",
       "From: a@example.test\r\nSubject: Price \x80"
       "20\r\nMIME-Version: 1.0\r\n\r\nx\r\n",
       "x", "Price €20"},
      {"Subject and name in windows-1251",
       "From: \xC8\xE2\xE0\xED \xCF\xE5\xF2\xF0\xEE\xE2 <ivan@example.test>\r\nSubject: \xCE\xF2\xF7\xB8\xF2 \xE7\xE0 "
       "\xEC\xE0\xF0\xF2\r\nMIME-Version: 1.0\r\n\r\nx\r\n",
       "x", "Отчёт за март", "Иван Петров <ivan@example.test>"},
      {"Korean name in EUC-KR stays Korean",
       "From: \xC8\xAB\xB1\xE6\xB5\xBF <hong@example.test>\r\nSubject: \xC8\xB8\xC0\xC7\r\nMIME-Version: 1.0\r\n\r\nx\r\n",
       "x", "회의", "홍길동 <hong@example.test>"},
  };
  for (const Case& c : cases) {
    // Whole message through the detail path; fields and display text both come from this one
    // result.
    const bt::mail::RenderedMail m = bt::mail::render_mail(c.raw);
    // A case that fails to parse stops the test, since its fields and text cannot be compared.
    ASSERT_TRUE(m.parsed) << c.name;
    // Only the rendered side is normalized here, so the short literal expectations must already be
    // in normal form; the long cases were normalized when built.
    EXPECT_EQ(normal_form(m.text.display), c.display) << c.name;
    if (!c.subject.empty()) {
      EXPECT_EQ(m.fields.subject, c.subject) << c.name;
      // The list row reads the header block alone, as the detail does.
      const std::string block = c.raw.substr(0, c.raw.find("\r\n\r\n") + 4);
      // Yields no value when the block cannot be read; the ASSERT below stops before dereferencing
      // it.
      const std::optional<bt::mail::HeaderFields> row = bt::mail::read_summary_fields(block);
      ASSERT_TRUE(row) << c.name;
      EXPECT_EQ(row->subject, c.subject) << c.name;
      // The list row's sender is checked only for cases that give one.
      if (!c.from.empty()) {
        EXPECT_EQ(row->from, c.from) << c.name;
      }
    }
    // The detail's sender is checked even when no subject is given, apart from the list check
    // above.
    if (!c.from.empty()) {
      EXPECT_EQ(m.fields.from, c.from) << c.name;
    }
  }
}

}  // namespace
}  // namespace bt::mailtest
