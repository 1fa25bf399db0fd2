#pragma once
// JSON aliases: `json` keeps keys sorted (maps the host assembles), `ordered_json` keeps
// record field order.
#include <nlohmann/json.hpp>

namespace bt {
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
}  // namespace bt
