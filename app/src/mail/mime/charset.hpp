#pragma once
// Charsets of mail text: decoding by label (EUC-KR and its aliases decode as CP949), the
// text-quality score, the garbled test, mojibake repair by re-encoding and charset detection.
// Pure functions, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bt::mail {

struct Decoded {
  std::string text;        // UTF-8
  bool malformed = false;  // some byte sequence became U+FFFD
};

// Decodes `bytes` with the charset `label` (MIME or WHATWG name, any case); nullopt for a
// label no converter knows, and for a US-ASCII label on bytes that are not ASCII (no label at
// all, as far as those bytes go). No byte-order-mark handling. ISO-8859-1 and US-ASCII decode
// as windows-1252; EUC-KR, KS_C_5601-1987 and their aliases as CP949.
std::optional<Decoded> decode_bytes(std::string_view bytes, std::string_view label);

// Whether `label` names UTF-8.
bool names_utf8(std::string_view label);

// Score of a decoded text: Hangul syllables +6, ASCII letters, digits and plain punctuation
// +1, U+FFFD -30, control characters -20, mojibake characters -10.
std::int32_t score_decoded_text(std::string_view text);

// Empty after trimming, U+FFFD inside, or too many control or mojibake characters.
bool looks_garbled(std::string_view text);

// What the garbled test counts, so that a text and a form of it made by adding and removing
// ASCII characters other than blanks and controls are tested with one pass.
struct GarbleCounts {
  std::size_t chars = 0, controls = 0, mojibake = 0;
  bool replacement = false;  // U+FFFD
  bool blank = true;         // nothing but white space
};
GarbleCounts count_garble(std::string_view text);
bool looks_garbled(const GarbleCounts& counts);

// Undoes a wrong windows-1252 or EUC-KR reading of UTF-8 bytes when that scores clearly
// better; otherwise the text unchanged.
std::string repair_mojibake(std::string_view text);

// The repaired text when the repair changes `text`, else nullopt (no copy made).
std::optional<std::string> repaired_reading(std::string_view text);

// A text that names no charset, read by the unlabelled-text rule (charset.cpp): UTF-8, a byte
// order mark, ISO-2022 escapes, Japanese, Korean in CP949, UTF-8 with stray bytes, the
// detector's guess against its rivals, Chinese, else the best scoring reading; a long text by
// its first 64 KiB. `utf8` when it was read as UTF-8: a U+FFFD in the text then stands for a
// byte its writer left, not for a wrong guess. `charset`: the label that read it (empty for a
// byte order mark's).
struct UnlabelledReading {
  std::string text;
  bool utf8 = false;
  std::string charset;
};
// Where the text stands: a part's body, or a header field's words (where windows-1252, the
// most written, wins a tie among single-byte readings).
enum class TextPlace { Body, Field };
UnlabelledReading read_unlabelled(std::string_view bytes, TextPlace place = TextPlace::Body);

// The text of `read_unlabelled`.
std::string detect_and_decode(std::string_view bytes);

// The detector's guess for `bytes` (a charset label; "windows-1252" when it has none).
std::string detect_charset(std::string_view bytes);

}  // namespace bt::mail
