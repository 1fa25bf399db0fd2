#pragma once
// The fixed sequence around every database command: open the database when needed, then
// run the statements under the lock.
#include <type_traits>

#include "database/db_state.hpp"

namespace bt::db::detail {

template <class F>
auto run_command(DbState& state, F&& body) -> std::invoke_result_t<F&, sqlite3*> {
  using R = std::invoke_result_t<F&, sqlite3*>;
  if (auto opened = state.open(); !opened) return R(bt::fail(opened.error()));
  return state.with_connection(body);
}

}  // namespace bt::db::detail
