#pragma once
// Start-up, run and shutdown of the application.
#include "shell/app.hpp"
#include "util/result.hpp"

namespace bt::app {

// Names the thread "main" and calls `run`; a failure that escapes ends with exit code 101.
int process_entry(int argc, char** argv);

// Registers plug-ins, states and hooks, builds the context on an 8 MiB thread, enters the
// event loop. Never returns.
[[noreturn]] void run(bool automation);

// Setup hook: tray, device identity, toast host.
bt::Result<void> setup_app(shell::AppHandle& app);
// Window hook: a close request of `main` hides it.
void on_window_event(shell::AppHandle& app, const std::string& label, shell::WindowEvent& event);
// A later start on the same data folder handed over: `main` comes forward.
void on_second_start(shell::AppHandle& app);
// Exit hook: every exit request waits (bounded) for the chat connection to stop.
void on_run_event(shell::AppHandle& app, const shell::RunEvent& event);

}  // namespace bt::app
