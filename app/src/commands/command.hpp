#pragma once
// What a command sees of its call: the caller, the application, the managed states, and
// the one-shot reply that settles the page's promise. Free of the shell's code (only its
// interface types), so commands and the table run in unit tests without a window.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "commands/body.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::cmd {

// Where a command runs, named after its threads.
enum class Mode {
  Inline,    // on the calling (main) thread, answered before the dispatcher returns
  Serial,    // on the database executor, one at a time in call order, answered later
  Document,  // document text: on the quick document lane when small, else on the document pool
  Reader,    // document text read by a helper process: on the quick document lane, whatever its size
  Async,     // a task on the asynchronous run time, decoded inside the task
  Blocking,  // a task for the page, run on the blocking pool (blocking file work)
  Transfer,  // a task for the page, run on the transfer pool (a file sent or fetched)
};

// Whether pages count a command of this mode among the "synchronous" ones: answered in call
// order, never waiting on the network (Inline, Serial, Document, Reader). This is the pages' view of
// the command, not where it runs: Serial, Document and Reader rows answer later, from threads of
// their own.
constexpr bool synchronous_to_pages(Mode m) {
  return m == Mode::Inline || m == Mode::Serial || m == Mode::Document || m == Mode::Reader;
}

// The largest argument of a small document: a document of 1 MiB in Base64 under its key. A
// small document never waits for other documents (runtime::post_quick_document).
inline constexpr std::size_t kSmallDocumentArgumentBytes = ((1u << 20) + 2) / 3 * 4 + 64;

// Settles one page promise: a JSON text or an error text. Any thread.
class Reply {
 public:
  using Deliver = std::function<void(bool ok, std::string payload)>;
  using DeliverBytes = std::function<void(Bytes bytes)>;
  Reply() = default;
  explicit Reply(Deliver deliver, DeliverBytes deliver_bytes = {})
      : deliver_(std::move(deliver)), deliver_bytes_(std::move(deliver_bytes)) {}

  void resolve_json_text(std::string json_text) const { deliver(true, std::move(json_text)); }
  // A byte answer: as bytes where the caller takes them (a page, see shell::Resolver), else
  // as the JSON list of their values.
  void resolve_bytes(Bytes bytes) const {
    if (!deliver_bytes_) {
      std::string text;
      Codec<Bytes>::encode(bytes, text);
      return resolve_json_text(std::move(text));
    }
    deliver_bytes_(std::move(bytes));
  }
  void reject(std::string text) const { deliver(false, std::move(text)); }
  // A command's answer: its JSON text, or its error text as the rejection.
  void settle(bt::Result<std::string> answer) const {
    if (answer) resolve_json_text(std::move(*answer));
    else reject(std::move(answer.error()));
  }

 private:
  void deliver(bool ok, std::string payload) const {
    if (deliver_) deliver_(ok, std::move(payload));
  }
  Deliver deliver_;
  DeliverBytes deliver_bytes_;
};

// The managed states a command may name as a parameter (`bt::db::DbState&` ...), by type.
class StateSet {
 public:
  template <class T>
  StateSet& add(T& state) {
    items_.emplace_back(std::type_index(typeid(T)), static_cast<void*>(&state));
    return *this;
  }
  template <class T>
  T* find() const {
    for (const auto& [type, ptr] : items_)
      if (type == std::type_index(typeid(T))) return static_cast<T*>(ptr);
    return nullptr;
  }

 private:
  std::vector<std::pair<std::type_index, void*>> items_;
};

// The caller and the application, copied into every task of the call.
struct CallContext {
  shell::AppHandle* app = nullptr;             // the running shell; null in unit tests
  const shell::ShellContext* shell = nullptr;  // the application context (version ...)
  const StateSet* states = nullptr;
  std::string window_label;
  std::string page_url;
};

// One page call as the command layer takes it over.
struct CommandCall {
  std::string command;         // compared as bytes
  std::string body;            // the argument object as JSON text
  bool bytes_payload = false;  // the call carried raw bytes instead of JSON
  Reply reply;
  TakeBytes take_bytes;                // the bytes the caller handed in ahead of the call (may be unset)
  std::vector<std::string> byte_refs;  // the references the call lists (see ParsedBody)
};

// The one executor of the database (and mail settings) commands: work posted here runs one
// at a time in posting order on a thread of its own. Any thread.
bt::runtime::SerialExecutor& database_executor();
// Where database commands read their arguments first, one call at a time in posting order,
// ahead of the database executor. Any thread.
bt::runtime::SerialExecutor& argument_executor();

}  // namespace bt::cmd
