#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

#include "base/app_error.h"

namespace cv {

class GuardedBase {
 public:
  bool poisoned() const noexcept { return poisoned_.load(); }
  void poison() noexcept { poisoned_.store(true); }

 protected:
  std::atomic<bool> poisoned_{false};
};

// Locks released while an exception was unwinding on this thread. The
// dispatcher poisons them when that exception turns out to be a fault rather
// than an `AppError`, so later takers fail with "state is locked or unavailable".
std::vector<GuardedBase*>& unwound_locks() noexcept;
void poison_unwound_locks() noexcept;
void forget_unwound_locks() noexcept;

// A value behind a mutex that becomes unusable after its holder faulted.
template <class T>
class Guarded : public GuardedBase {
 public:
  template <class... A>
  explicit Guarded(A&&... args) : value_(std::forward<A>(args)...) {}

  class Lock {
   public:
    Lock(Guarded& g) : g_(&g), lock_(g.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Lock(Lock&&) = default;
    ~Lock() {
      if (g_ && std::uncaught_exceptions() > exceptions_) {
        try {
          unwound_locks().push_back(g_);
        } catch (...) {
        }
      }
    }
    T& operator*() const noexcept { return g_->value_; }
    T* operator->() const noexcept { return &g_->value_; }

   private:
    Guarded* g_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Throws `AppError::state_locked()` when a previous holder faulted.
  Lock lock() {
    Lock l(*this);
    if (poisoned()) throw AppError::state_locked();
    return l;
  }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace cv
