#pragma once
// Start-up's steps with their time since the process started, one line each on standard error
// ("[startup] 212.4 ms (+3.1) main window created"), in development mode only: where the time to
// the first page goes. Off until enable_startup_trace(); a step traced while off costs a load.
#include <string_view>

namespace bt {
void enable_startup_trace();
bool startup_trace_enabled();
void startup_step(std::string_view what);
}  // namespace bt
