#pragma once
// Result type used across the command boundary: a value or a plain error text.
#include <expected>
#include <string>
#include <utility>

namespace bt {

template <class T>
using Result = std::expected<T, std::string>;

// Builds the error side of a Result: `return bt::fail("DB not initialized");`
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace bt
