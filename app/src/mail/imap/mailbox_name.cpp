/*
 * Turns IMAP modified UTF-7 mailbox names into UTF-8 and derives display names, sort ranks and the
 * trash test from them. decode_mailbox_name splits the name at each "&...-" run and hands the
 * inside of the run to decode_run, which undoes the Base64 and then the UTF-16.
 * folder_display_name and is_trash_folder work on the decoded text, while folder_sort_rank matches
 * the listed name as given; kKnown, searched by known(), supplies both display names and ranks.
 */
#include "mail/imap/mailbox_name.hpp"
#include "util/ascii.hpp"
#include "util/fuzz_plant.hpp"
#include "util/utf8.hpp"

#include <array>
#include <optional>
#include <vector>

namespace bt::mail {
namespace {

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Canonical Base64 of the modified form (',' for '/', no padding) to UTF-8, or nullopt.
std::optional<std::string> decode_run(std::string_view run) {
  BT_FUZZ_PLANT("decode_mailbox_name", run.data(), run.size());
  std::string b64(run);
  for (char& c : b64)
    if (c == ',') c = '/';
  // A length of 4k+1 leaves six bits, too few for a byte, so it cannot be canonical; two or three
  // left-over characters give one or two bytes.
  if (b64.size() % 4 == 1) return std::nullopt;
  std::vector<unsigned char> bytes;
  // acc collects six bits per character and bits counts those not yet emitted. For "AGM" (0, 6,
  // 12), G emits byte 0x00 and leaves 4 bits, M emits 0x63 and leaves 2 bits, which must be zero.
  unsigned acc = 0;
  int bits = 0;
  for (char c : b64) {
    int v = b64_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;  // non-zero padding bits
  std::string out;
  // Bytes pair up big-endian into UTF-16 units, so [0x00, 0x63] gives U+0063; with an odd count
  // the last byte forms no unit.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t u = static_cast<char32_t>((bytes[i] << 8) | bytes[i + 1]);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate needs a low one in the next two bytes; together they make one code point
      // above U+FFFF, and the loop skips both units.
      if (i + 3 >= bytes.size()) return std::nullopt;
      char32_t lo = static_cast<char32_t>((bytes[i + 2] << 8) | bytes[i + 3]);
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      bt::utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      bt::utf8::append(out, u);
    }
  }
  return out;
}

struct Known {
  std::string_view name;
  std::string_view display;
  int rank;
};

constexpr std::array<Known, 13> kKnown = {{
    {"inbox", "받은메일함", 0},
    {"sent", "보낸메일함", 1},
    {"sent items", "보낸메일함", 1},
    {"sent messages", "보낸메일함", 1},
    {"drafts", "임시보관함", 2},
    {"archive", "보관함", 3},
    {"all mail", "보관함", 3},
    {"junk", "스팸", 4},
    {"spam", "스팸", 4},
    {"trash", "휴지통", 5},
    {"deleted items", "휴지통", 5},
    {"deleted messages", "휴지통", 5},
    {"", "", 9},
}};

// Exact match only: "inbox.sent" is not "sent", so a folder below another gets no entry.
const Known* known(std::string_view lowered) {
  for (const auto& k : kKnown)
    if (!k.name.empty() && k.name == lowered) return &k;
  return nullptr;
}

}  // namespace

std::string decode_mailbox_name(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    auto amp = name.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(name.substr(i));
      break;
    }
    out.append(name.substr(i, amp - i));
    // A run ends at the first '-' after the '&'; with none, the '&' is kept as text and the scan
    // goes on after it.
    auto dash = name.find('-', amp + 1);
    if (dash == std::string_view::npos) {
      out += '&';
      i = amp + 1;
      continue;
    }
    // "&-" stands for a literal ampersand, so "A&-B" becomes "A&B".
    if (dash == amp + 1) {
      out += '&';
      i = dash + 1;
      continue;
    }
    // An undecodable run is copied with its '&' and '-', so the raw form still shows.
    if (auto decoded = decode_run(name.substr(amp + 1, dash - amp - 1))) out += *decoded;
    else out.append(name.substr(amp, dash - amp + 1));
    i = dash + 1;
  }
  return out;
}

std::string folder_leaf_name(std::string_view decoded) {
  auto pos = decoded.find_last_of("/.");
  // A trailing separator keeps the whole name: "INBOX/" stays "INBOX/", while "INBOX.Sent" gives
  // "Sent".
  if (pos == std::string_view::npos || pos + 1 >= decoded.size()) return std::string(decoded);
  return std::string(decoded.substr(pos + 1));
}

std::string folder_display_name(std::string_view listed_name) {
  std::string decoded = decode_mailbox_name(listed_name);
  // The whole decoded name is matched, so "INBOX.Trash" gets no Korean name and shows as "Trash".
  if (const Known* k = known(ascii_lower(decoded))) return std::string(k->display);
  return folder_leaf_name(decoded);
}

std::pair<int, std::string> folder_sort_rank(std::string_view listed_name, std::string_view display_name) {
  // The rank is looked up on the listed name lower-cased but not decoded; unknown names get 9 and
  // sort among themselves by lower-cased display name.
  const Known* k = known(ascii_lower(listed_name));
  return {k ? k->rank : 9, ascii_lower(display_name)};
}

bool is_trash_folder(std::string_view listed_name) {
  std::string lowered = ascii_lower(decode_mailbox_name(listed_name));
  if (lowered.empty()) return false;
  for (std::string_view t : {"trash", "deleted items", "deleted messages"}) {
    if (lowered == t) return true;
    // A suffix counts only after a separator: "INBOX.Trash" matches at '.', while "MyTrash" has
    // 'y' there and does not.
    if (lowered.size() > t.size() && lowered.compare(lowered.size() - t.size(), t.size(), t) == 0) {
      char sep = lowered[lowered.size() - t.size() - 1];
      if (sep == '/' || sep == '.') return true;
    }
  }
  return false;
}

}  // namespace bt::mail
