#pragma once
// Where a subsystem's events go: the application wires each state's sink to "emit to every
// window"; tests keep what they are given. Called from the thread that has the event.
#include <functional>
#include <string_view>

#include "util/json.hpp"

namespace bt {

using EventSink = std::function<void(std::string_view event, const bt::json& payload)>;

}  // namespace bt
