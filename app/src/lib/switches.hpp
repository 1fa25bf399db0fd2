#pragma once
// The environment switches of the program, read once at start (the README's "Development"
// lists them). The shell reads no environment of its own: what it needs arrives here, in
// its context and its plug-ins' options.
#include "shell/app.hpp"
#include "shell/plugins.hpp"

namespace bt::app {

// Development mode: --automation, or BRIMTALK_DEV=1 at start.
bool dev_mode_from_environment(bool automation);

// The shell's diagnostics (BRIMTALK_CONSOLE, BRIMTALK_DEVTOOLS, BRIMTALK_OPENER) and its
// development switches (BRIMTALK_BENCH_ECHO, BRIMTALK_TEST_DIALOG_PATH,
// BRIMTALK_TEST_DIALOG_LOG; the shell applies them only in development mode).
void apply_shell_switches(shell::ShellContext& ctx);

// The updater's test feed (BRIMTALK_TEST_UPDATE_FEED, _PUBKEY, _CA; development mode only).
void apply_updater_switches(shell::plugins::UpdaterOptions& options);

}  // namespace bt::app
