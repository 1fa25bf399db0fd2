/*
 * Reads the program's environment switches into the shell context and the updater options, each
 * function once per call. A switch that only has to exist is tested with `is_set`; one that
 * carries text is read with `text_of`, where an unset variable gives an empty string.
 */
#include "lib/switches.hpp"

#include <cstdlib>
#include <string_view>

namespace bt::app {
namespace {

// The variable's text, empty when it is not set.
std::string text_of(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool is_set(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace

bool dev_mode_from_environment(bool automation) {
  const char* dev_env = std::getenv("BRIMTALK_DEV");
  // Only the exact text "1" turns development mode on; "true", "yes" or "01" leave it off unless
  // `automation` is set.
  return automation || (dev_env != nullptr && std::string_view(dev_env) == "1");
}

void apply_shell_switches(shell::ShellContext& ctx) {
  ctx.page_console = is_set("BRIMTALK_CONSOLE");
  ctx.devtools = is_set("BRIMTALK_DEVTOOLS");
  ctx.opener = text_of("BRIMTALK_OPENER");  // tests record what would be opened
  // As with BRIMTALK_DEV, GPU rendering needs exactly "1"; any other value, or none, leaves it
  // off.
  ctx.gpu_rendering = text_of("BRIMTALK_GPU") == "1";
  ctx.bridge_echo = is_set("BRIMTALK_BENCH_ECHO");
  // The answer is assigned only when the variable exists, so a variable set to an empty value
  // still gives an empty answer, while an unset one leaves the field as it was.
  if (is_set("BRIMTALK_TEST_DIALOG_PATH")) ctx.dialog_answer = text_of("BRIMTALK_TEST_DIALOG_PATH");
  ctx.dialog_log = text_of("BRIMTALK_TEST_DIALOG_LOG");
}

void apply_updater_switches(shell::plugins::UpdaterOptions& options) {
  options.test_feed = text_of("BRIMTALK_TEST_UPDATE_FEED");
  options.test_pubkey = text_of("BRIMTALK_TEST_UPDATE_PUBKEY");
  options.test_ca = text_of("BRIMTALK_TEST_UPDATE_CA");
}

}  // namespace bt::app
