// The program's own registration of managed states against every row of the command table:
// a command whose function takes a state start-up does not register would answer every
// page call with "the application state this command needs is not available".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chat/state.hpp"
#include "commands/table.hpp"
#include "database/db_state.hpp"
#include "lib/app_services.hpp"
#include "toast/toast_stack.hpp"

namespace {

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Registry, EveryCommandFindsItsStatesInTheProgramsRegistration) {
  bt::app::services::ManagedStates states;
  for (const auto& line : bt::cmd::unregistered_states(states.set())) ADD_FAILURE() << line;
}

TEST(Registry, ALeftOutStateIsNamedWithEveryCommandThatTakesIt) {
  // The registration the dispatcher once copied by hand: mail left out.
  bt::db::DbState db("/nonexistent");
  bt::chat::WsState ws;
  bt::toast::ToastStack toasts;
  bt::cmd::StateSet partial;
  partial.add(db).add(ws).add(toasts);
  const auto lines = bt::cmd::unregistered_states(partial);
  EXPECT_TRUE(
      has(lines, "command `mail_settings_set` takes bt::mail::MailState, which is not a registered managed state"));
  EXPECT_TRUE(has(lines, "command `mail_send` takes bt::mail::MailState, which is not a registered managed state"));
  for (const auto& line : lines) EXPECT_NE(line.find("bt::mail::MailState"), std::string::npos) << line;
}

}  // namespace
