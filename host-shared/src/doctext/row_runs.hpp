#pragma once
// Runs of whole rows from the pieces of a sheet part as it is inflated, so that a large
// sheet is never held whole: the pieces gather until about a MiB is held, and then
// everything before the last row start seen goes to the reader; the rest follows with the
// next run or at the end.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace bt::doctext {

// `LastStart(text)` answers where the last row of `text` starts (npos when none starts
// there); a start tag may begin up to `overlap` bytes before a piece. `Take(run)` reads a run
// and answers whether reading goes on.
template <class LastStart, class Take>
class RowRuns {
 public:
  static constexpr std::size_t kRunBytes = std::size_t{1} << 20;

  RowRuns(std::size_t overlap, LastStart last_start, Take take)
      : overlap_(overlap), last_start_(std::move(last_start)), take_(std::move(take)) {}

  // Adds a piece; false once the reader stopped.
  bool add(std::string_view piece) {
    const std::size_t from = pending_.size() >= overlap_ ? pending_.size() - overlap_ : 0;
    pending_.append(piece);
    // Only the new bytes are searched, so the search costs what the reading does.
    if (const auto at = last_start_(std::string_view(pending_).substr(from)); at != std::string_view::npos)
      row_start_ = from + at;
    if (pending_.size() < kRunBytes || row_start_ == 0) return true;
    const std::size_t end = row_start_;
    row_start_ = 0;
    return hand_on(end);
  }

  // Hands on what is held; false when the reader stopped.
  bool finish() { return pending_.empty() || hand_on(pending_.size()); }

  // Drops what is held and its memory.
  void release() { std::string().swap(pending_); }

 private:
  bool hand_on(std::size_t end) {
    const bool more = take_(std::string_view(pending_.data(), end));
    pending_.erase(0, end);
    return more;
  }

  std::size_t overlap_;
  LastStart last_start_;
  Take take_;
  std::string pending_;
  std::size_t row_start_ = 0;  // the last row start seen: everything before it is whole rows
};

}  // namespace bt::doctext
