#pragma once
// A value behind a short blocking lock that remembers a holder's failure: once code running
// under the lock has thrown, every later use answers kPoisonedLock instead of touching a value
// that may be half-changed.
#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

#include "util/result.hpp"

namespace bt {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Runs fn(value) under the lock and answers its result, or kPoisonedLock. A throw from fn
  // poisons the lock and propagates.
  template <class F>
  auto with(F&& fn) -> bt::Result<std::invoke_result_t<F, T&>> {
    using R = std::invoke_result_t<F, T&>;
    std::lock_guard lock(mu_);
    if (poisoned_) return bt::fail(kPoisonedLock);
    PoisonOnThrow guard{poisoned_, std::uncaught_exceptions()};
    if constexpr (std::is_void_v<R>) {
      fn(value_);
      return {};
    } else {
      return fn(value_);
    }
  }

  // Test hook: marks the lock as left by a failed holder.
  void poison_for_test() {
    std::lock_guard lock(mu_);
    poisoned_ = true;
  }

 private:
  struct PoisonOnThrow {
    bool& flag;
    int before;
    ~PoisonOnThrow() {
      if (std::uncaught_exceptions() > before) flag = true;
    }
  };

  std::mutex mu_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace bt
