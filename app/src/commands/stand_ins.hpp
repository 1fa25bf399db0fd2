#pragma once
// Stand-ins for commands whose subsystem has not landed yet. Such a command is in the table
// with its real arguments (so bad arguments are refused exactly as they will be) and, once
// they decode, answers its subsystem's one text below. When a subsystem lands, its rows in
// table.cpp point at the real functions and its line here goes.
#include <string_view>

namespace bt::cmd {

enum class Feature {};

constexpr std::string_view not_available_text(Feature f) {
  (void)f;
  return "this command is not available yet";
}

// The handler of a stand-in row: `async_cmd<pending(Feature::X)>(...)`.
struct Pending {
  Feature feature;
};
constexpr Pending pending(Feature f) { return Pending{f}; }

}  // namespace bt::cmd
