#pragma once
// Turns a plain C++ function and its argument specs into a table row:
//
//   serial_cmd<&bt::db::sync_get_recent>("sync_get_recent", arg<std::int64_t>("chIdx"), arg<std::int64_t>("limit"))
//
// The function's leading parameters that are not arguments are filled from the call:
// `CallContext&`, `shell::AppHandle&`, `const shell::ShellContext&` (the application context),
// or a reference to a managed state registered in the call's StateSet. What it answers:
//   - a value or `bt::Result<value>` (Result<void> and void answer null);
//   - `boost::asio::awaitable<...>` of those (asynchronous rows only), awaited on the run time;
//   - nothing, taking a last parameter `std::function<void(bt::Result<value>)>` that it calls
//     once when done, from any thread.
// Values are written with Codec<T>. An exception escaping the function rejects the call with
// its text. Heavy (Asio): include only where rows are declared.
#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "commands/args.hpp"
#include "commands/table.hpp"
#include "runtime/runtime_asio.hpp"

namespace bt::cmd::bind {

template <class T>
struct result_of : std::false_type {};
template <class T>
struct result_of<bt::Result<T>> : std::true_type {
  using inner = T;
};

template <class T>
struct awaitable_of : std::false_type {};
template <class T, class E>
struct awaitable_of<boost::asio::awaitable<T, E>> : std::true_type {
  using inner = T;
};

template <class T>
struct done_of : std::false_type {};
template <class T>
struct done_of<std::function<void(bt::Result<T>)>> : std::true_type {
  using inner = T;
};

template <class F>
struct fn_traits {  // not a function pointer: no parameters, no answer
  using ret = void;
  using params = std::tuple<>;
};
template <class R, class... P>
struct fn_traits<R (*)(P...)> {
  using ret = R;
  using params = std::tuple<P...>;
};
template <class R, class... P>
struct fn_traits<R (*)(P...) noexcept> : fn_traits<R (*)(P...)> {};

// A command's value as the page's answer text.
template <class X>
bt::Result<std::string> answer_text(X&& v) {
  using D = std::remove_cvref_t<X>;
  if constexpr (result_of<D>::value) {
    if (!v) return bt::fail(std::move(v.error()));
    if constexpr (std::is_void_v<typename D::value_type>) return std::string("null");
    else return encode_value(*v);
  } else {
    return encode_value(v);
  }
}

// Settles `reply` with a command's value; bytes go as bytes (Reply::resolve_bytes).
template <class X>
void settle(const Reply& reply, X&& v) {
  using D = std::remove_cvref_t<X>;
  if constexpr (std::is_same_v<D, Bytes>) {
    reply.resolve_bytes(std::forward<X>(v));
  } else if constexpr (result_of<D>::value) {
    if constexpr (std::is_same_v<typename D::value_type, Bytes>) {
      if (!v) reply.reject(std::move(v.error()));
      else reply.resolve_bytes(std::move(*v));
    } else {
      reply.settle(answer_text(std::forward<X>(v)));
    }
  } else {
    reply.settle(answer_text(std::forward<X>(v)));
  }
}

// Where an injected parameter comes from; null when the call has none.
template <class P>
auto* injected(CallContext& ctx) {
  using T = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<T, CallContext>) return &ctx;
  else if constexpr (std::is_same_v<T, shell::AppHandle>) return ctx.app;
  else if constexpr (std::is_same_v<T, shell::ShellContext>) return ctx.shell;
  else return ctx.states ? ctx.states->template find<T>() : static_cast<T*>(nullptr);
}

// The readable name of a type ("bt::mail::MailState").
template <class T>
std::string type_name() {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(T).name());
}

// True when the call context of a running application supplies parameter P: the context and
// the application (and its context) always do, a managed state only when `states` holds it.
template <class P>
bool supplied(const StateSet& states) {
  using T = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<T, CallContext> || std::is_same_v<T, shell::AppHandle> ||
                std::is_same_v<T, shell::ShellContext>)
    return true;
  else return states.template find<T>() != nullptr;
}

inline constexpr std::string_view kNoState = "the application state this command needs is not available";

template <Mode M, auto H, class... T>
struct Bound {
  using Values = std::tuple<T...>;
  static constexpr std::size_t K = sizeof...(T);

  static void start(const CommandEntry& e, CallContext ctx, CommandCall call) {
    if constexpr (M == Mode::Inline) {
      run_now(e, ctx, call);
    } else if constexpr (M == Mode::Serial) {
      run_serial(e, std::move(ctx), std::move(call));
    } else if constexpr (M == Mode::Document || M == Mode::Reader) {
      const bool quick = M == Mode::Reader || call.body.size() <= kSmallDocumentArgumentBytes;
      auto work = [&e, ctx = std::move(ctx), call = std::move(call)]() mutable { run_now(e, ctx, call); };
      if (quick) bt::runtime::post_quick_document(std::move(work));
      else bt::runtime::post_document(std::move(work));
    } else if constexpr (M == Mode::Blocking) {
      bt::runtime::post_blocking(
          [&e, ctx = std::move(ctx), call = std::move(call)]() mutable { run_now(e, ctx, call); });
    } else if constexpr (M == Mode::Transfer) {
      bt::runtime::post_transfer(
          [&e, ctx = std::move(ctx), call = std::move(call)]() mutable { run_now(e, ctx, call); });
    } else {
      bt::runtime::spawn(task(&e, std::move(ctx), std::move(call)));
    }
  }

  static bt::Result<bt::ordered_json> decode_only(const CommandEntry& e, ParsedBody& body, bool bytes_payload) {
    Values v;
    std::string err;
    if (!decode(e, body, bytes_payload, v, err)) return bt::fail(std::move(err));
    bt::ordered_json out = bt::ordered_json::object();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((out[std::string(e.keys[I])] = bt::ordered_json::parse(encode_value(std::get<I>(v)))), ...);
    }
    (std::index_sequence_for<T...>{});
    return out;
  }

  static std::string missing_state(const StateSet& states) {
    using P = typename Shape::P;
    std::string missing;
    [&]<std::size_t... J>(std::index_sequence<J...>) {
      (void)((supplied<std::tuple_element_t<J, P>>(states) ||
              (missing = type_name<std::remove_cvref_t<std::tuple_element_t<J, P>>>(), false)) &&
             ...);
    }
    (std::make_index_sequence<Shape::injected_count>{});
    return missing;
  }

 private:
  // Decodes every key in table order; the first failure is the call's rejection text.
  static bool decode(const CommandEntry& e, ParsedBody& body, bool bytes_payload, Values& v, std::string& err) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      std::string why;
      std::size_t failed = 0;
      bool ok =
          ((decode_arg(body, bytes_payload, e.name, e.keys[I], std::get<I>(v), why) || (failed = I, false)) && ...);
      if (!ok) err = invalid_args(e.keys[failed], e.name, why);
      return ok;
    }
    (std::index_sequence_for<T...>{});
  }

  // Parses and decodes the call's arguments; on failure puts the rejection text in `err` and
  // answers false.
  static bool read_arguments(const CommandEntry& e, CommandCall& call, Values& v, std::string& err) {
    if constexpr (K > 0) {
      bool ok;
      {
        ParsedBody body(call.body, call.take_bytes ? &call.take_bytes : nullptr, call.byte_refs);
        ok = decode(e, body, call.bytes_payload, v, err);
      }
      std::string().swap(call.body);  // the text can be large; the values hold what is needed
      return ok;
    } else {
      return true;
    }
  }

  // Parses and decodes the call's arguments; on failure rejects the call and answers false.
  static bool prepare(const CommandEntry& e, CommandCall& call, Values& v) {
    std::string err;
    if (read_arguments(e, call, v, err)) return true;
    call.reply.reject(std::move(err));
    return false;
  }

  // A database command in two steps on two executors that both keep posting order: its
  // arguments are read on the argument executor, then it runs on the database executor,
  // and its values are freed on the blocking pool. The commands still run and are answered
  // one at a time in call order, while the text of a call waiting behind a running one is
  // already being read: a page that sends its next batch while the last one is written
  // waits for the database alone.
  struct SerialJob {
    CallContext ctx;
    CommandCall call;
    Values values;
    bool ok = false;
    std::string err;
  };

  static void run_serial(const CommandEntry& e, CallContext ctx, CommandCall call) {
    auto job = std::make_shared<SerialJob>(SerialJob{std::move(ctx), std::move(call), Values{}, false, {}});
    argument_executor().post([&e, job]() mutable {
      try {
        job->ok = read_arguments(e, job->call, job->values, job->err);
      } catch (const std::exception& ex) {
        job->err = ex.what();
      }
      database_executor().post([&e, job = std::move(job)]() mutable {
        try {
          if (job->ok) call_function(job->ctx, job->values, job->call.reply);
          else job->call.reply.reject(std::move(job->err));
        } catch (const std::exception& ex) {
          job->call.reply.reject(ex.what());
        }
        bt::runtime::post_blocking([job = std::move(job)]() mutable { job.reset(); });
      });
    });
  }

  static void run_now(const CommandEntry& e, CallContext& ctx, CommandCall& call) {
    try {
      Values v;
      if (prepare(e, call, v)) call_function(ctx, v, call.reply);
    } catch (const std::exception& ex) {
      call.reply.reject(ex.what());
    }
  }

  static boost::asio::awaitable<void> task(const CommandEntry* e, CallContext ctx, CommandCall call) {
    try {
      Values v;
      if (prepare(*e, call, v)) {
        if constexpr (awaitable_of<typename fn_traits<decltype(H)>::ret>::value) {
          auto work = with_injected(ctx, v, call.reply, [](auto&&... a) { return H(std::forward<decltype(a)>(a)...); });
          if (work) {
            // Awaited in a statement of its own, never inside the call's arguments.
            auto result = co_await std::move(*work);
            settle(call.reply, std::move(result));
          }
        } else {
          call_function(ctx, v, call.reply);
        }
      }
    } catch (const std::exception& ex) {
      call.reply.reject(ex.what());
    }
  }

  // The parameters of H: injected ones, then the K arguments, then maybe the done callback.
  struct Shape {
    using P = typename fn_traits<decltype(H)>::params;
    static constexpr std::size_t n = std::tuple_size_v<P>;
    static constexpr bool callback = [] {
      if constexpr (n == 0) return false;
      else return done_of<std::remove_cvref_t<std::tuple_element_t<n - 1, P>>>::value;
    }();
    static_assert(n >= K + (callback ? 1 : 0), "the function takes fewer parameters than the row has arguments");
    static constexpr std::size_t injected_count = n - K - (callback ? 1 : 0);
  };

  // Calls fn(injected..., arguments..., extra...). Answers its result in an optional (false
  // for a void result) that is empty when the call was rejected for a missing state.
  template <class Fn, class... Extra>
  static auto with_injected(CallContext& ctx, Values& v, const Reply& reply, Fn&& fn, Extra&&... extra) {
    using P = typename Shape::P;
    return [&]<std::size_t... J, std::size_t... I>(std::index_sequence<J...>, std::index_sequence<I...>) {
      auto inj = std::make_tuple(injected<std::tuple_element_t<J, P>>(ctx)...);
      const bool have_all = ((std::get<J>(inj) != nullptr) && ...);
      auto invoke = [&] {
        return fn(*std::get<J>(inj)..., std::move(std::get<I>(v))..., std::forward<Extra>(extra)...);
      };
      using R = decltype(invoke());
      if constexpr (std::is_void_v<R>) {
        if (!have_all) return reply.reject(std::string(kNoState)), false;
        invoke();
        return true;
      } else {
        if (!have_all) return reply.reject(std::string(kNoState)), std::optional<R>();
        return std::optional<R>(invoke());
      }
    }
    (std::make_index_sequence<Shape::injected_count>{}, std::index_sequence_for<T...>{});
  }

  static void call_function(CallContext& ctx, Values& v, const Reply& reply) {
    using Ret = typename fn_traits<decltype(H)>::ret;
    static_assert(!awaitable_of<Ret>::value || M == Mode::Async, "coroutines run only in asynchronous rows");
    auto fn = [](auto&&... a) { return H(std::forward<decltype(a)>(a)...); };
    if constexpr (Shape::callback) {
      using Done = std::remove_cvref_t<std::tuple_element_t<Shape::n - 1, typename Shape::P>>;
      using X = typename done_of<Done>::inner;
      Done done = [reply](bt::Result<X> r) { settle(reply, std::move(r)); };
      with_injected(ctx, v, reply, fn, std::move(done));
    } else if constexpr (std::is_void_v<Ret>) {
      if (with_injected(ctx, v, reply, fn)) reply.resolve_json_text("null");
    } else if constexpr (!awaitable_of<Ret>::value) {
      auto answer = with_injected(ctx, v, reply, fn);
      if (answer) settle(reply, std::move(*answer));
    }
  }
};

template <Mode M, auto H, class... T>
constexpr CommandEntry row(std::string_view name, Arg<T>... args) {
  static_assert(sizeof...(T) <= kMaxArgs);
  CommandEntry e;
  e.name = name;
  e.mode = M;
  e.key_count = sizeof...(T);
  std::size_t i = 0;
  ((e.keys[i++] = args.key), ...);
  e.start = &Bound<M, H, T...>::start;
  e.decode_only = &Bound<M, H, T...>::decode_only;
  e.missing_state = &Bound<M, H, T...>::missing_state;
  return e;
}

}  // namespace bt::cmd::bind

namespace bt::cmd {

// Row builders, one per mode (see Mode).
template <auto H, class... T>
constexpr CommandEntry inline_cmd(std::string_view name, Arg<T>... args) {
  return bind::row<Mode::Inline, H>(name, args...);
}
template <auto H, class... T>
constexpr CommandEntry serial_cmd(std::string_view name, Arg<T>... args) {
  return bind::row<Mode::Serial, H>(name, args...);
}
template <auto H, class... T>
constexpr CommandEntry document_cmd(std::string_view name, Arg<T>... args) {
  return bind::row<Mode::Document, H>(name, args...);
}
template <auto H, class... T>
constexpr CommandEntry reader_cmd(std::string_view name, Arg<T>... args) {
  return bind::row<Mode::Reader, H>(name, args...);
}
template <auto H, class... T>
constexpr CommandEntry async_cmd(std::string_view name, Arg<T>... args) {
  return bind::row<Mode::Async, H>(name, args...);
}
template <auto H, class... T>
constexpr CommandEntry blocking_cmd(std::string_view name, Arg<T>... args) {
  return bind::row<Mode::Blocking, H>(name, args...);
}
template <auto H, class... T>
constexpr CommandEntry transfer_cmd(std::string_view name, Arg<T>... args) {
  return bind::row<Mode::Transfer, H>(name, args...);
}

}  // namespace bt::cmd
