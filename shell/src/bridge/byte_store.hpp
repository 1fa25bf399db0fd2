#pragma once
// Bytes a page hands to the shell ahead of a call (app://localhost/__host/bytes), held until
// that call's arguments take them. A page sends one array as a run of pieces: the first
// opens an entry of the array's whole size, the others append to it by its reference, and
// only a complete entry can be taken. A piece being read is announced first and counts
// within its entry's room, so pieces in flight never hold more than the entry's size. Each
// entry belongs to the window that sent it, is taken at most once and expires a short while
// after its last piece; one entry and all entries together are capped (an open entry counts
// with its whole size). The same store, filled with `put`, holds a command's large byte
// answer until the calling window reads it out, in slices. No GTK; any thread. Private to
// shell/src.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::bridge {

// The path of the byte endpoint on the app origin and its request headers: the bridge key,
// the whole array's size, this piece's size, and (after the first piece) the entry's reference.
// A read-out names the reference, and the slice by its offset and its size (the piece header).
inline constexpr std::string_view kBytesPath = "/__host/bytes";
inline constexpr std::string_view kBytesKeyHeader = "X-Host-Key";
inline constexpr std::string_view kBytesLengthHeader = "X-Host-Length";
inline constexpr std::string_view kBytesPieceHeader = "X-Host-Piece";
inline constexpr std::string_view kBytesRefHeader = "X-Host-Ref";
inline constexpr std::string_view kBytesOffsetHeader = "X-Host-Offset";
// The largest piece (or slice) one request may carry.
inline constexpr std::size_t kMaxBytesPiece = std::size_t{16} << 20;

struct ByteStoreLimits {
  std::size_t max_entry = std::size_t{1} << 30;  // one page's array (1 GiB)
  std::size_t max_total = std::size_t{1} << 30;  // everything held at once
  std::chrono::milliseconds lifetime{60'000};    // from the hand-in to the call
};

class ByteStore {
 public:
  using Clock = std::chrono::steady_clock;
  using Limits = ByteStoreLimits;

  explicit ByteStore(Limits limits = {}, std::function<Clock::time_point()> now = Clock::now);

  // Opens an entry of `size` bytes for `owner` and answers its reference (32 random hex
  // digits); empty when it does not fit (expired entries are dropped first).
  std::string open(std::string_view owner, std::size_t size);
  // Announces a piece of `n` bytes on its way to the open entry `ref` of `owner`: false when
  // there is no such entry or the piece, with the pieces already on their way, would pass
  // its size. Each announced piece ends with `end_piece` or with `drop` of its entry.
  bool begin_piece(std::string_view owner, std::string_view ref, std::size_t n);
  // Appends an announced piece of `n` bytes; false when its entry has gone meanwhile.
  bool end_piece(std::string_view owner, std::string_view ref, const std::uint8_t* data, std::size_t n);
  // Appends `n` bytes at once (an announced piece that arrived whole).
  bool append(std::string_view owner, std::string_view ref, const std::uint8_t* data, std::size_t n);
  // Holds complete bytes for `owner` and answers their reference; empty when they do not fit.
  std::string put(std::string_view owner, std::vector<std::uint8_t>&& bytes);
  // The bytes under `ref`, removed, when `owner` handed them all in and they have not expired.
  std::optional<std::vector<std::uint8_t>> take(std::string_view owner, std::string_view ref);
  // A copy of the `n` bytes at `offset` of the complete entry `ref` of `owner`. Each byte is
  // handed out once: a slice past the end, empty, or overlapping one read before gets
  // nothing, nor does another window. A slice keeps its entry a lifetime longer; the entry
  // goes with its last byte.
  std::optional<std::vector<std::uint8_t>> read_slice(std::string_view owner, std::string_view ref, std::size_t offset,
                                                      std::size_t n);
  // Drops the entry `ref` of `owner`, complete or not (its hand-in failed).
  void drop(std::string_view owner, std::string_view ref);
  // Drops every entry of `owner` (its window is gone).
  void drop_owner(std::string_view owner);
  std::size_t held_bytes();

  const Limits& limits() const { return limits_; }

 private:
  struct Entry {
    std::string owner;
    std::size_t size = 0;  // the whole array's
    std::vector<std::uint8_t> bytes;
    std::size_t on_the_way = 0;               // announced pieces not yet appended
    std::map<std::size_t, std::size_t> read;  // slices read out: offset -> end
    std::size_t read_bytes = 0;
    Clock::time_point expires;
  };
  void sweep(Clock::time_point now);  // with mutex_ held

  Limits limits_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::size_t total_ = 0;
};

}  // namespace shell::bridge
